// Server status: statistics, tools, speech-to-text models, AI configuration.
import { api } from '../api.js';
import { busy, button, checkField, el, field, section } from '../dom.js';
import { jobEvents } from '../events.js';
import { loadInto } from '../load.js';
import { notify } from '../notify.js';
import { statsPanel } from './overview.js';

const TOOLS = ['ffmpeg', 'yt-dlp', 'whisper'];
const PROVIDERS = [['none', 'None'], ['anthropic', 'Anthropic'], ['openai', 'OpenAI'], ['ollama', 'Ollama']];

// A button that posts, reports, and reloads its section; long installs and downloads keep it busy.
function actionButton(label, ariaLabel, route, body, success, reload) {
  const node = button(label, () => busy(node, async () => {
    try {
      const reply = await api.post(route, body);
      notify(success(reply), 'success');
      reload();
    } catch (error) {
      notify(`${ariaLabel} failed: ${error.message}`, 'error');
    }
  }), { 'aria-label': ariaLabel });
  return node;
}

function toolsPanel() {
  const body = el('div');
  const reload = () => loadInto(body, async () => {
    const found = await api.get('/api/tools');
    const bundled = await api.get('/api/tools/bundled').catch(() => ({ supported: false }));
    return { found, bundled };
  }, ({ found, bundled }) => {
    body.append(el('table', { class: 'stack' },
      el('thead', {}, el('tr', {}, ['Tool', 'Found', 'Source', 'Version', ''].map((h) => el('th', { scope: 'col', text: h })))),
      el('tbody', {}, TOOLS.map((tool) => {
        const info = bundled.tools?.[tool] ?? {};
        // The installer keeps a tool that is already found, so only missing ones get a button.
        const install = bundled.supported && !found[tool]
          ? actionButton('Install', `Install ${tool}`, '/api/tools/install', { tool }, (r) => `${r.tool} installed at ${r.path}`, reload)
          : null;
        return el('tr', {},
          el('th', { scope: 'row', text: tool }),
          el('td', { text: found[tool] ? 'yes' : 'no', class: found[tool] ? 'ok' : 'bad', dataset: { label: 'Found' } }),
          el('td', { text: found[`${tool}_source`] ?? '', dataset: { label: 'Source' } }),
          el('td', { text: [info.version, info.updateAvailable ? '(update available)' : ''].filter(Boolean).join(' '), dataset: { label: 'Version' } }),
          el('td', {}, install));
      }))));
    if (!bundled.supported) body.append(el('p', { class: 'muted small', text: 'Installing tools is not available on this server.' }));
  });
  reload();
  return body;
}

function sttPanel() {
  const body = el('div');
  const reload = () => loadInto(body, async () => {
    const status = await api.get('/api/stt/status');
    const models = await api.get('/api/stt/models');
    return { status, models };
  }, ({ status, models }) => {
    body.append(
      el('p', {}, 'Active backend: ', el('strong', { text: status.active_backend })),
      el('ul', {}, (status.backends ?? []).map((b) =>
        el('li', { text: `${b.backend}: ${b.available ? 'available' : 'unavailable'}${b.reason ? ` \u2014 ${b.reason}` : ''}` }))),
      el('table', { class: 'stack' },
        el('thead', {}, el('tr', {}, ['Model', 'Backend', 'Size', 'State', ''].map((h) => el('th', { scope: 'col', text: h })))),
        el('tbody', {}, models.map((m) => el('tr', {},
          el('th', { scope: 'row', text: m.name, title: m.description }),
          el('td', { text: m.backend, dataset: { label: 'Backend' } }),
          el('td', { text: m.size_human, dataset: { label: 'Size' } }),
          el('td', { text: m.downloaded ? 'downloaded' : 'not downloaded', dataset: { label: 'State' } }),
          el('td', {}, m.downloaded
            ? actionButton('Delete', `Delete model ${m.name}`, '/api/stt/models/delete', { model: m.name }, (r) => (r.deleted ? `${r.model} deleted` : `${r.model} was not present`), reload)
            : actionButton('Download', `Download model ${m.name}`, '/api/stt/models/download', { model: m.name }, (r) => `${r.model} downloaded`, reload)))))));
  });
  reload();
  return body;
}

// Running model and tool downloads as bars, live from the event stream's "progress" events.
function downloadBars() {
  const list = el('ul', { class: 'downloads', 'aria-label': 'Running downloads' });
  const rows = new Map();
  const show = (download) => {
    const key = `${download.kind}:${download.name}`;
    if (download.state !== 'running') {
      rows.get(key)?.remove();
      rows.delete(key);
      return;
    }
    if (!rows.has(key)) {
      rows.set(key, el('li'));
      list.append(rows.get(key));
    }
    rows.get(key).replaceChildren(
      el('span', { text: `${download.name} ` }),
      el('progress', { max: '1', value: String(download.fraction), 'aria-label': `Download of ${download.name}` }),
      el('span', { class: 'muted small', text: ` ${download.text}` }));
  };
  api.get('/api/downloads').then((reply) => reply.downloads.forEach(show)).catch(() => {});
  const unsubscribe = jobEvents.subscribe((message) => {
    if (message.kind === 'event' && message.event.event === 'progress') show(message.event);
  });
  return { list, unsubscribe };
}

function configPanel() {
  const body = el('div');
  loadInto(body, () => api.get('/api/config'), (config) => {
    const ai = config.ai && typeof config.ai === 'object' ? config.ai : {};
    const provider = el('select', { name: 'provider' }, PROVIDERS.map(([id, name]) => el('option', { value: id, text: name })));
    provider.value = PROVIDERS.some(([id]) => id === ai.provider) ? ai.provider : 'none';
    const model = el('input', { type: 'text', name: 'model', value: ai.model ?? '', autocomplete: 'off' });
    const baseUrl = el('input', { type: 'url', name: 'base_url', value: ai.base_url ?? '', autocomplete: 'off' });
    // The key is write-only here: it is sent only when typed, so it is never shown on screen.
    const apiKey = el('input', { type: 'password', name: 'api_key', autocomplete: 'new-password', placeholder: ai.api_key ? 'unchanged' : '' });
    const summarize = el('input', { type: 'checkbox', name: 'auto_summarize', checked: config.auto_summarize === true });
    const submit = el('button', { type: 'submit', text: 'Save configuration' });
    const form = el('form', {},
      field('AI provider', provider), field('Model', model, 'For example the provider\u2019s model name'),
      field('Endpoint', baseUrl, 'Optional, overrides the provider\u2019s address'), field('API key', apiKey),
      checkField('Summarise transcripts automatically', summarize),
      submit);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const patch = { provider: provider.value, model: model.value.trim(), base_url: baseUrl.value.trim() };
      if (apiKey.value) patch.api_key = apiKey.value;
      busy(submit, async () => {
        try {
          await api.post('/api/config', { ai: patch, auto_summarize: summarize.checked });
          apiKey.value = '';
          notify('Configuration saved', 'success');
        } catch (error) {
          notify(`Could not save the configuration: ${error.message}`, 'error');
        }
      });
    });
    body.append(form);
  });
  return body;
}

export function render(main) {
  const downloads = downloadBars();
  main.append(
    el('h1', { text: 'Status' }),
    section('Statistics', statsPanel()),
    el('div', { class: 'columns' },
      section('Tools', toolsPanel()),
      section('Speech to text', sttPanel(), downloads.list)),
    section('AI configuration', configPanel()),
  );
  return downloads.unsubscribe;
}
