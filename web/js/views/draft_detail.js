// One draft: scorecard, Markdown editor, promote, archive, trash, media.
import { api } from '../api.js';
import { busy, button, el, field, section, statusChip } from '../dom.js';
import { SCORE_FIELDS, getIdea, readScores } from '../drafts_api.js';
import { draftEditor } from '../draft_editor.js';
import { ideaOf } from '../format.js';
import { problemNote } from '../load.js';
import { markdownPreview } from '../markdown_preview.js';
import { mediaPanel } from '../media_panel.js';
import { notify } from '../notify.js';
import { setPageTitle } from '../page_title.js';

// Scores and the other actions work on the file on the server; unsaved edits in the editor would be
// overwritten by the reload that follows, or would later overwrite the new scores.
const UNSAVED = 'The Markdown has unsaved changes. Save them first with \u201cSave Markdown\u201d (or Ctrl+S), then try again.';

// The form follows the editor's saves, so it never sends scores older than the file.
function scoreForm(draft, reload, isDirty, onTextSaved) {
  const scores = readScores(draft.content);
  const inputs = SCORE_FIELDS.map(([key, label]) =>
    [key, el('input', { type: 'number', name: key, min: 0, max: 10, step: 0.5, inputmode: 'decimal', value: scores[key], 'aria-label': label })]);
  onTextSaved((text) => {
    const fresh = readScores(text);
    for (const [key, input] of inputs) input.value = fresh[key];
  });
  const submit = el('button', { type: 'submit', text: 'Save scores' });
  const form = el('form', { class: 'scorecard' },
    el('div', { class: 'score-grid' }, inputs.map(([key, input]) => field(SCORE_FIELDS.find((f) => f[0] === key)[1], input))),
    submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (isDirty()) return notify(UNSAVED, 'error');
    const body = { filename: draft.filename };
    // Empty fields are sent as null so the server leaves those lines alone.
    for (const [key, input] of inputs) body[key] = input.value === '' ? null : Number(input.value);
    busy(submit, async () => {
      try {
        await api.post('/api/drafts/score', body);
        notify('Scores saved', 'success');
        reload();
      } catch (error) {
        notify(`Could not save the scores: ${error.message}`, 'error');
      }
    });
  });
  return form;
}

function actions(draft, isDirty) {
  const act = (label, route, done, question) => {
    const node = button(label, () => {
      if (isDirty()) return notify(UNSAVED, 'error');
      if (question && !confirm(question)) return;
      busy(node, async () => {
        try {
          const reply = await api.post(route, { filename: draft.filename });
          done(reply);
        } catch (error) {
          notify(`${label} failed: ${error.message}`, 'error');
        }
      });
    }, { class: { Trash: 'danger', Archive: 'secondary' }[label] ?? '' });
    return node;
  };
  return el('div', { class: 'row actions' },
    act('Promote', '/api/drafts/promote', (r) => {
      notify(`Promoted to ${r.package}`, 'success');
      location.hash = `#draft/packages/${encodeURIComponent(r.package)}`;
    }),
    act('Archive', '/api/drafts/archive', () => {
      notify(`${draft.filename} archived`, 'success');
      location.hash = '#drafts';
    }, `Archive ${draft.filename}?`),
    act('Trash', '/api/drafts/delete', () => {
      notify(`${draft.filename} moved to the trash`, 'success');
      location.hash = '#drafts';
    }, `Move ${draft.filename} to the trash?`));
}

function header(draft) {
  return el('header', { class: 'draft-head' },
    el('h1', { text: draft.title || draft.filename }),
    el('p', { class: 'meta' }, statusChip(draft.status), ' ',
      el('span', { class: 'muted', text: [draft.filename, draft.date, draft.tags.join(', ')].filter(Boolean).join(' \u00b7 ') })));
}

// `#draft/<kind>/<file>/play/<media path>/<second>` opens the draft with that recording playing
// from that second (a search hit in a transcript).
export function render(main, [kind, filename = '', action, mediaPath, second]) {
  const isPackage = kind === 'packages';
  let cue = action === 'play' && mediaPath ? { path: mediaPath, start: Math.max(0, Number(second) || 0) } : null;
  let disposeMedia = () => {};
  let disposeEditor = () => {};
  let shown = true;
  let isDirty = () => false;
  const reload = async () => {
    let draft;
    try {
      draft = await getIdea(isPackage ? 'packages' : 'drafts', filename);
    } catch (error) {
      draft = error;
    }
    if (!shown) return; // the user went elsewhere meanwhile
    if (draft instanceof Error) {
      main.replaceChildren(problemNote(draft));
      return;
    }
    if (!draft) {
      main.replaceChildren(el('h1', { text: 'Not found' }), el('p', { text: `${filename} is not in the library any more.` }),
        el('a', { href: '#drafts', text: 'Back to the drafts' }));
      return;
    }
    const idea = ideaOf(isPackage ? filename.replace(/^PKG_/, '') : filename);
    setPageTitle(draft.title || draft.filename);
    disposeMedia();
    disposeEditor();
    const media = mediaPanel(idea, cue);
    cue = null; // played once; a reload after saving scores leaves the player alone
    disposeMedia = media.dispose;
    const savedListeners = [];
    const editor = isPackage ? null : draftEditor(draft, { onSaved: (text) => savedListeners.forEach((f) => f(text)) });
    disposeEditor = editor ? editor.dispose : () => {};
    isDirty = editor ? editor.isDirty : () => false;
    const dirtyNow = () => isDirty();
    main.replaceChildren(
      el('a', { href: isPackage ? '#drafts/packages' : '#drafts', class: 'back', text: isPackage ? '\u2190 Packages' : '\u2190 Drafts' }),
      header(draft),
      // replaceChildren would print a null as the text "null".
      isPackage ? '' : actions(draft, dirtyNow),
      el('div', { class: 'columns' },
        isPackage ? section('Package', markdownPreview(draft.content, 'Package text'),
          el('details', {}, el('summary', { text: 'Markdown source' }), el('pre', { class: 'markdown', text: draft.content })))
          : section('Markdown', editor.node),
        el('div', {},
          section('Scorecard', draft.has_scorecard
            ? (isPackage ? el('pre', { text: SCORE_FIELDS.map(([k, l]) => `${l}: ${readScores(draft.content)[k] || '\u2013'}`).join('\n') }) : scoreForm(draft, reload, dirtyNow, (f) => savedListeners.push(f)))
            : el('p', { class: 'muted', text: 'This draft has no scorecard section.' })),
          section('Media', media.node))),
    );
  };
  main.append(el('p', { class: 'muted', text: 'Loading\u2026' }));
  reload();
  return () => {
    shown = false;
    disposeMedia();
    disposeEditor();
  };
}
