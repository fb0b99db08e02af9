// Update announcements. The listeners and the banner come with the updater's interface.

export function useUpdater() {
  async function init() {}

  return { init }
}
