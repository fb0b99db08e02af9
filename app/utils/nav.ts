// Navigation entries of the sidebar and the bottom bar.

export interface NavEntry {
  to: string
  label: string
  icon: string
}

export const SIDEBAR_ENTRIES: NavEntry[] = [
  { to: '/', label: 'Accueil', icon: 'LayoutDashboard' },
  { to: '/agenda', label: 'Agenda', icon: 'CalendarDays' },
  { to: '/budget', label: 'Budget', icon: 'Wallet' },
  { to: '/echeances', label: 'Mes échéances', icon: 'ListChecks' },
  { to: '/historique', label: 'Historique', icon: 'History' },
  { to: '/reglages', label: 'Réglages', icon: 'Settings2' },
]

export const SHEET_ENTRIES: NavEntry[] = [
  { to: '/budget', label: 'Budget', icon: 'Wallet' },
  { to: '/historique', label: 'Historique', icon: 'History' },
  { to: '/reglages', label: 'Réglages', icon: 'Settings2' },
]

/** "/" is active only on "/" itself; any other entry on its own path and everything below it. */
export function isActiveRoute(route: string, path: string): boolean {
  return route === '/' ? path === '/' : path.startsWith(route)
}
