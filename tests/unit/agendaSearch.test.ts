import { describe, expect, it } from 'vitest'
import { matchScore, normalizeSearch, searchAgenda, type SearchContext } from '~/utils/agendaSearch'
import type { Deadline, HistoryEntry } from '~/utils/types'

let nextId = 1
function item(title: string, dueDate: string, over: Partial<Deadline> = {}): Deadline {
  const id = nextId++
  return {
    id, kind: 'evenement', title, category: 'agenda', dueDate, dueTime: null, startDate: null, recurrenceMonths: null,
    reminders: [], hint: null, notes: null, amount: null, hasPhoto: false, uid: `u${id}`, checklist: [], attachments: 0,
    status: 'active', completedAt: null, createdAt: '2026-01-01T00:00:00', updatedAt: '2026-01-01T00:00:00',
    endDate: null, theme: null, repeatWeeks: null, ...over,
  }
}
const done = (id: number, title: string, dueDate: string): HistoryEntry =>
  ({ id, deadlineId: 0, kind: 'ct', title, category: 'vehicule', dueDate, doneAt: `${dueDate}T10:00:00` })

const ctx = (over: Partial<SearchContext>): SearchContext => ({
  items: [], history: [], filter: [], today: '2026-03-10',
  themes: [{ id: 'sport', name: 'Sport du mercredi', color: '#a8d27a', icon: 'Dumbbell' }],
  ...over,
})

describe('matching', () => {
  it.each([
    ['  École  ', 'ecole'],
    ['ÉTÉ À LA MER', 'ete a la mer'],
    ['Noël', 'noel'],
  ])('normalizeSearch(%j) = %j', (s, want) => expect(normalizeSearch(s)).toBe(want))

  it.each([
    ['reunion a l’ecole', 'ecole', 1], // a word after a typographic apostrophe
    ["reunion a l'ecole", 'ecole', 1],
    ['ecole des devoirs', 'ecole', 0],
    ['porte-ouverte', 'ouv', 1],
    ['sainte-ecolette', 'cole', 2],
    ['piscine de hugo', 'hugo', 1],
    ['piscine de hugo', 'ugo', 2],
    ['piscine de hugo', 'tennis', null],
  ])('%j against %j scores %j', (text, q, want) => expect(matchScore(text, q)).toBe(want))
})

describe('searchAgenda', () => {
  it('a query without accents finds a word that carries them', () => {
    const r = searchAgenda(ctx({ items: [item('Réunion à l’École', '2026-03-12')] }), 'ecole')
    expect(r.map((x) => [x.title, x.score])).toEqual([['Réunion à l’École', 1]])
  })

  it('orders open before settled, then nearest, future before past, then score', () => {
    const items = [
      item('Piscine loin', '2026-04-30'),
      item('Cours de piscine', '2026-03-12'), // score 1, two days ahead
      item('Piscine passée', '2026-03-08'), // two days back
      item('Piscine demain', '2026-03-11'),
      item('Aquapiscine', '2026-03-12'), // score 2, two days ahead
    ]
    const history = [done(90, 'Piscine réglée', '2026-03-10')]
    const r = searchAgenda(ctx({ items, history }), 'piscine')
    expect(r.map((x) => x.title)).toEqual([
      'Piscine demain', 'Cours de piscine', 'Aquapiscine', 'Piscine passée', 'Piscine loin', 'Piscine réglée',
    ])
    expect(r.at(-1)).toMatchObject({ done: true, key: 'h90', deadline: null })
  })

  it('searches the theme name too, and honours the filter', () => {
    const swim = item('Natation', '2026-03-11', { theme: 'sport' })
    const other = item('Natation adultes', '2026-03-13')
    const history = [done(91, 'Natation ancienne', '2026-02-01')]
    expect(searchAgenda(ctx({ items: [swim, other] }), 'mercredi').map((x) => x.title)).toEqual(['Natation'])
    expect(searchAgenda(ctx({ items: [swim, other], history, filter: ['sport'] }), 'natation').map((x) => x.title))
      .toEqual(['Natation'])
    expect(searchAgenda(ctx({ items: [swim, other], history, filter: ['__none'] }), 'natation').map((x) => x.title))
      .toEqual(['Natation adultes', 'Natation ancienne'])
  })

  it('an empty query finds nothing', () => {
    expect(searchAgenda(ctx({ items: [item('Tout', '2026-03-10')] }), '   ')).toEqual([])
  })
})
