// Records exchanged with the core. Keys and shapes follow the core's JSON forms.

export interface Step {
  text: string
  done: boolean
}

export interface Deadline {
  id: number
  kind: string
  title: string
  category: string
  dueDate: string
  dueTime: string | null
  startDate: string | null
  recurrenceMonths: number | null
  reminders: number[]
  hint: string | null
  notes: string | null
  amount: number | null
  hasPhoto: boolean
  uid: string
  checklist: Step[]
  attachments: number
  status: 'active' | 'done' | string
  completedAt: string | null
  createdAt: string
  updatedAt: string
  endDate: string | null
  theme: string | null
  repeatWeeks: number | null
}

export interface DeadlineInput {
  id?: number | null
  kind: string
  title: string
  category: string
  dueDate: string
  dueTime?: string | null
  startDate?: string | null
  recurrenceMonths?: number | null
  endDate?: string | null
  repeatWeeks?: number | null
  theme?: string | null
  reminders: number[]
  hint?: string | null
  notes?: string | null
  amount?: number | null
  photo?: string | null
  removePhoto?: boolean
  checklist?: Step[] | null
}

export interface HistoryEntry {
  id: number
  deadlineId: number
  kind: string
  title: string
  category: string
  dueDate: string
  doneAt: string
}

export interface Attachment {
  id: number
  deadlineId: number
  name: string
  mime: string
  size: number
  createdAt: string
}

export interface Snapshot {
  deadlines: Deadline[]
  history: HistoryEntry[]
  settings: Record<string, string>
  today: string
  platform: string
}

export interface AlertCounts {
  urgent: number
  overdue: number
}

export interface CalendarStatus {
  enabled: boolean
  url: string | null
  webcal: string | null
  lastUpload: string | null
  error: string | null
}

export interface HouseholdStatus {
  folder: string | null
  deviceName: string
  members: string[]
  lastSync: string | null
}

export interface AgendaTheme {
  id: string
  name: string
  color: string
  icon: string
}

export interface DeviceInfo {
  id: string
  name: string
  platform: string
}

export type Reply<T = unknown> = { ok: true; value: T } | { ok: false; error: string }
