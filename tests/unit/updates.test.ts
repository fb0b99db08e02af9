import { describe, expect, it } from 'vitest'
import {
  canSendFeedback, feedbackForm, laterValue, parseNotes, platformLabel, progressPercent, progressSizes,
  reviewPromptDue, sharePromptEligible, type ReviewPromptState, type SharePromptState,
} from '~/utils/updates'

describe('release notes', () => {
  it.each([
    ['## Nouveautés\n- Un agenda plus rapide', [{ heading: true, text: 'Nouveautés' }, { heading: false, text: 'Un agenda plus rapide' }]],
    ['  *   étoile  \n\n\r\nplain', [{ heading: false, text: 'étoile' }, { heading: false, text: 'plain' }]],
    ['', []],
    ['##sans espace', [{ heading: false, text: '##sans espace' }]],
  ])('%j', (notes, lines) => {
    expect(parseNotes(notes)).toEqual(lines)
  })
})

describe('download progress', () => {
  it.each([
    [5_242_880, 20_971_520, 'fr-BE', 25, '5 / 20'],
    [1_572_864, 3_145_728, 'fr-BE', 50, '1,5 / 3'],
    [1_572_864, 3_145_728, 'en-GB', 50, '1.5 / 3'],
    [700_000, 0, 'en-GB', 0, ''],
  ])('%i of %i in %s', (got, total, locale, percent, sizes) => {
    expect(progressPercent(got, total)).toBe(percent)
    expect(progressSizes(got, total, locale)).toBe(sizes)
  })
})

describe('review prompt', () => {
  const now = 2_000_000_000
  const base: ReviewPromptState = {
    prompted: false, dialogOpen: false, reviewPrompt: undefined, nowSeconds: now,
    firstStartSeconds: now - 6 * 86_400, activeCount: 3,
  }
  it.each<[string, Partial<ReviewPromptState>, boolean]>([
    ['all conditions met', {}, true],
    ['already prompted this load', { prompted: true }, false],
    ['dialog open', { dialogOpen: true }, false],
    ['review sent', { reviewPrompt: 'done' }, false],
    ['never', { reviewPrompt: 'never' }, false],
    ['postponed a minute ahead', { reviewPrompt: `later:${now + 60}` }, false],
    ['postponement a minute past', { reviewPrompt: `later:${now - 60}` }, true],
    ['first start four days ago', { firstStartSeconds: now - 4 * 86_400 }, false],
    ['first start unknown', { firstStartSeconds: null }, false],
    ['two active items', { activeCount: 2 }, false],
  ])('%s', (_, change, due) => {
    expect(reviewPromptDue({ ...base, ...change })).toBe(due)
  })
  it('postpones by seven days', () => {
    expect(laterValue(now + 0.7)).toBe(`later:${now + 604_800}`)
  })
})

describe('share prompt', () => {
  const base: SharePromptState = {
    loaded: true, onboarded: true, activeCount: 1, route: '/', calToken: undefined, householdDir: undefined,
    next: undefined, today: '2026-03-05',
  }
  it.each<[string, Partial<SharePromptState>, boolean]>([
    ['nothing shared yet', {}, true],
    ['household folder set', { householdDir: '/x' }, false],
    ['calendar published', { calToken: 'abc' }, false],
    ['in the add wizard', { route: '/ajouter' }, false],
    ['next date tomorrow', { next: '2026-03-06' }, false],
    ['next date today', { next: '2026-03-05' }, true],
    ['not onboarded', { onboarded: false }, false],
    ['no active item', { activeCount: 0 }, false],
    ['not loaded', { loaded: false }, false],
  ])('%s', (_, change, shown) => {
    expect(sharePromptEligible({ ...base, ...change })).toBe(shown)
  })
})

describe('feedback form', () => {
  const device = { id: 'dev-1', platform: 'linux' }
  const input = { rating: 2, comment: '  bien  ', publish: true, name: ' Anna ', email: ' a@b.be ' }
  it('sends the fields in order, trimmed, publish only when the box was shown', () => {
    const form = feedbackForm('review', input, device, '1.3.0')
    expect([...form.keys()]).toEqual(['app', 'kind', 'rating', 'comment', 'publish', 'name', 'email', 'locale', 'platform', 'version', 'deviceId'])
    expect(form.toString()).toBe('app=kelvor&kind=review&rating=2&comment=bien&publish=false&name=Anna&email=a%40b.be&locale=fr&platform=linux&version=1.3.0&deviceId=dev-1')
    expect(feedbackForm('review', { ...input, rating: 5 }, device, '1.3.0').get('publish')).toBe('true')
    expect(feedbackForm('review', { ...input, rating: 5, publish: false }, device, '1.3.0').get('publish')).toBe('false')
  })
  it('a suggestion is rated 5, never published; defaults for platform and version', () => {
    const form = feedbackForm('suggestion', { ...input, rating: 0, comment: 'oui' }, { id: 'x', platform: '' }, '')
    expect(form.get('rating')).toBe('5')
    expect(form.get('publish')).toBe('false')
    expect(form.get('platform')).toBe('web')
    expect(form.get('version')).toBe('1.0.0')
  })
  it('caps the lengths', () => {
    const form = feedbackForm('review', { ...input, comment: 'x'.repeat(1200), name: 'n'.repeat(90), email: 'e'.repeat(300) }, device, '1.3.0')
    expect(form.get('comment')!.length).toBe(1000)
    expect(form.get('name')!.length).toBe(80)
    expect(form.get('email')!.length).toBe(255)
  })
  it.each<[string, 'review' | 'suggestion', number, string, boolean, boolean]>([
    ['review without stars', 'review', 0, 'text', false, false],
    ['review with a star', 'review', 1, '', false, true],
    ['suggestion "ok"', 'suggestion', 0, ' ok ', false, false],
    ['suggestion "oui"', 'suggestion', 0, 'oui', false, true],
    ['while sending', 'review', 5, '', true, false],
  ])('%s', (_, kind, rating, comment, sending, ok) => {
    expect(canSendFeedback(kind, rating, comment, sending)).toBe(ok)
  })
})

describe('platform label', () => {
  it.each([
    ['linux', 'linux', 'Linux', false],
    ['windows', 'portable', 'Windows (portable)', true],
    ['macos', 'mac', 'macOS', false],
    ['browser', 'installer', 'Aperçu', true],
  ])('%s / %s', (platform, kind, text, translate) => {
    expect(platformLabel(platform, kind)).toEqual({ text, translate })
  })
})
