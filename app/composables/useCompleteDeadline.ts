// Settling a deadline: the gold burst where it was pressed, the completion, and its notice.
import { errorText } from '~/utils/bridge'
import { formatLong, t } from '~/utils/i18n'
import type { Deadline } from '~/utils/types'

export function useCompleteDeadline() {
  const { complete } = useKelvor()
  const { celebrate } = useCelebrate()
  const { push } = useToasts()

  /** Resolves with the updated deadline, or null when the core refused (a notice says why). */
  return async function completeDeadline(
    deadline: Pick<Deadline, 'id' | 'title'>,
    event?: { clientX: number; clientY: number } | null,
  ): Promise<Deadline | null> {
    celebrate(event ?? null)
    let updated: Deadline
    try {
      updated = await complete(deadline.id)
    } catch (e) {
      push({ tone: 'ruby', title: t('Impossible de marquer comme fait'), body: errorText(e) })
      return null
    }
    push({
      tone: 'jade',
      title: t('Bravo, c’est réglé ✦'),
      body:
        updated.status === 'done'
          ? t('«\u00a0{title}\u00a0» est rangé dans l’historique.', { title: deadline.title })
          : t('Kelvor a déjà prévu la prochaine fois : le {date}.', { date: formatLong(updated.dueDate) }),
    })
    return updated
  }
}
