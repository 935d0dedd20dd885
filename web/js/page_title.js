// The tab's title names the view or the draft shown, so many open tabs stay tell-apart.
export const TITLES = {
  overview: 'Overview', capture: 'Capture', drafts: 'Drafts', draft: 'Draft', clarify: 'Clarify',
  jobs: 'Jobs', status: 'Status', sync: 'Sync',
};

export function setPageTitle(name) {
  document.title = `${name} \u2013 Murvelbox`;
}
