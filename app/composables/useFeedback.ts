// The feedback dialog's shared state. The dialog, the review prompt and sending
// come with the feedback form.

export type FeedbackMode = 'review' | 'suggestion'

export function useFeedback() {
  const open = useState<FeedbackMode | null>('feedback-open', () => null)
  const prompted = useState<boolean>('feedback-prompted', () => false)

  function maybePrompt() {}

  return { open, prompted, maybePrompt }
}
