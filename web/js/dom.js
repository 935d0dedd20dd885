// Small element builder. Text is always set through textContent, never parsed as HTML.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'text') node.textContent = String(value);
    else if (key === 'class') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'value') node.value = value;
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

export function append(parent, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return parent;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

let fieldCounter = 0;

// A labelled form control; the label is tied to the control by id.
export function field(labelText, control, hint) {
  control.id ||= `f${++fieldCounter}`;
  const parts = [el('label', { for: control.id, text: labelText }), control];
  if (hint) {
    const hintId = `${control.id}-hint`;
    control.setAttribute('aria-describedby', hintId);
    parts.push(el('small', { id: hintId, class: 'hint', text: hint }));
  }
  return el('div', { class: 'field' }, parts);
}

// A checkbox with its label after it.
export function checkField(labelText, control) {
  control.id ||= `f${++fieldCounter}`;
  return el('div', { class: 'check' }, control, el('label', { for: control.id, text: labelText }));
}

export function button(text, onclick, extra = {}) {
  return el('button', { type: 'button', text, onclick, ...extra });
}

export function section(title, ...children) {
  return el('section', { class: 'card' }, el('h2', { text: title }), ...children);
}

export function statusChip(status) {
  const s = String(status ?? '').toLowerCase();
  const tone = { approved: 'success', done: 'success', rejected: 'danger', failed: 'danger', review: 'warning', running: 'warning', queued: 'warning' }[s] ?? 'muted';
  return el('span', { class: `chip chip-${tone}`, text: status ?? '' });
}

// Disables a button while an async action runs, so double clicks send nothing twice.
export async function busy(buttonNode, action) {
  buttonNode.disabled = true;
  buttonNode.setAttribute('aria-busy', 'true');
  try {
    return await action();
  } finally {
    buttonNode.disabled = false;
    buttonNode.removeAttribute('aria-busy');
  }
}
