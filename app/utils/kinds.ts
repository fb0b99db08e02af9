// The kinds of deadline the interface knows, their categories, and the rules that
// turn a wizard answer into a due date and a title.

import { addDays, addMonths, daysInMonth, nextYearlyDate, parseIsoDate, toIsoDate, todayIso } from './dates'
import { t } from './i18n'

export interface Category {
  id: string
  label: string
  icon: string
  hue: string
}

/** How the wizard preselects a date for a kind. */
export type DefaultDate =
  | { days: number }
  | { nextFriday: true }
  | { tyres: true }
  | { yearly: [number, number] }
  | { months: number }

export interface DeadlineKind {
  id: string
  label: string
  short: string
  category: string
  icon: string
  ask: 'due' | 'since'
  askTime?: boolean
  custody?: boolean
  question: string
  help?: string
  askName?: string
  namePlaceholder?: string
  months?: number
  recurrence?: number
  reminders: number[]
  hint: string
  steps: string[]
  popular?: boolean
  yearly?: boolean
  photo?: boolean
  range?: true | 'option'
  rangeDays?: number
  weekly?: number
  defaultDate?: DefaultDate
}

export const CATEGORIES: Category[] = [
  { id: 'rdv', label: 'Rendez-vous', icon: 'CalendarClock', hue: '#e2c07a' },
  { id: 'agenda', label: 'Agenda & famille', icon: 'CalendarHeart', hue: '#e2c07a' },
  { id: 'vehicule', label: 'Voiture', icon: 'CarFront', hue: '#e2c07a' },
  { id: 'maison', label: 'Maison', icon: 'House', hue: '#d9a77a' },
  { id: 'papiers', label: 'Papiers officiels', icon: 'IdCard', hue: '#c8b98e' },
  { id: 'finances', label: 'Impôts & finances', icon: 'Landmark', hue: '#e6c98c' },
  { id: 'garanties', label: 'Garanties', icon: 'Receipt', hue: '#bfae84' },
  { id: 'abonnements', label: 'Abonnements', icon: 'Repeat', hue: '#d7b06c' },
  { id: 'sante', label: 'Santé', icon: 'HeartPulse', hue: '#d69a8c' },
  { id: 'proches', label: 'Proches & animaux', icon: 'Cake', hue: '#e0a98f' },
  { id: 'autre', label: 'Autre', icon: 'Sparkles', hue: '#e2c07a' },
]

export const KINDS: DeadlineKind[] = [
  {
    id: "rendez-vous",
    label: "Rendez-vous",
    short: "Garage, médecin, commune… à l’heure près.",
    category: "rdv",
    icon: "CalendarClock",
    ask: "due",
    askTime: true,
    question: "Quand a lieu le rendez-vous ?",
    askName: "Avec qui, pour quoi ?",
    namePlaceholder: "Ex. : Garage — contrôle technique",
    reminders: [1, 0],
    hint: "",
    steps: [],
    popular: true,
    defaultDate: { days: 7 },
  },
  {
    id: "evenement",
    label: "Événement",
    short: "Une fête, un spectacle, une sortie… sur un ou plusieurs jours.",
    category: "agenda",
    icon: "CalendarHeart",
    ask: "due",
    askTime: true,
    question: "Quand a-t-il lieu ?",
    askName: "Quoi ?",
    namePlaceholder: "Ex. : Spectacle de fin d’année de l’école",
    reminders: [1, 0],
    hint: "",
    steps: [],
    range: "option",
    weekly: 0,
    defaultDate: { days: 7 },
  },
  {
    id: "vacances",
    label: "Vacances ou séjour",
    short: "Du premier au dernier jour, d’un coup d’œil dans l’agenda.",
    category: "agenda",
    icon: "TreePalm",
    ask: "due",
    question: "Quel est le premier jour ?",
    askName: "Où, avec qui ?",
    namePlaceholder: "Ex. : À la mer avec les enfants",
    reminders: [7, 1],
    hint: "À l’étranger en Europe, emportez la carte européenne d’assurance maladie (à demander à votre mutualité).",
    steps: ["Réserver le logement", "Préparer les valises", "Prévenir pour le courrier et les plantes"],
    range: true,
    rangeDays: 6,
    defaultDate: { days: 30 },
  },
  {
    id: "garde",
    label: "Garde des enfants",
    short: "Une semaine sur deux, un week-end sur deux… toute l’année en une fois.",
    category: "agenda",
    icon: "Users",
    ask: "due",
    askTime: true,
    custody: true,
    question: "Quand a lieu le prochain échange ?",
    help: "Le jour où les enfants arrivent chez vous (ou repartent). Kelvor en déduit tout le calendrier.",
    reminders: [1],
    hint: "",
    steps: [],
    popular: true,
    defaultDate: { nextFriday: true },
  },
  {
    id: "activite",
    label: "Activité régulière",
    short: "Piscine du mercredi, solfège, entraînement… chaque semaine.",
    category: "agenda",
    icon: "Bike",
    ask: "due",
    askTime: true,
    question: "Quand a lieu la prochaine séance ?",
    askName: "Quelle activité, pour qui ?",
    namePlaceholder: "Ex. : Piscine de Léa",
    reminders: [0],
    hint: "",
    steps: [],
    weekly: 1,
    defaultDate: { days: 1 },
  },
  {
    id: "entretien-auto",
    label: "Entretien de la voiture",
    short: "La révision annuelle chez le garagiste.",
    category: "vehicule",
    icon: "Wrench",
    ask: "since",
    question: "Quand a eu lieu le dernier entretien (révision) ?",
    askName: "Quelle voiture ?",
    namePlaceholder: "Ex. : Golf",
    months: 12,
    recurrence: 12,
    reminders: [30, 7],
    hint: "Vérifiez aussi le kilométrage conseillé par le constructeur : l’entretien est dû au premier des deux atteints.",
    steps: ["Prendre rendez-vous au garage", "Noter le kilométrage actuel"],
  },
  {
    id: "ct",
    label: "Contrôle technique",
    short: "Ne ratez plus la date du certificat de visite.",
    category: "vehicule",
    icon: "CarFront",
    ask: "due",
    question: "Quelle date limite figure sur votre certificat de contrôle technique ?",
    help: "Elle est imprimée sur le certificat de visite remis lors du dernier contrôle.",
    recurrence: 12,
    reminders: [45, 14, 3, 0],
    hint: "Prenez rendez-vous dans une station de contrôle technique.",
    steps: ["Prendre rendez-vous dans une station", "Rassembler le certificat d’immatriculation et le dernier PV", "Vérifier phares, clignotants et pneus"],
    popular: true,
  },
  {
    id: "assurance-auto",
    label: "Assurance auto",
    short: "Pour comparer ou résilier à temps (préavis de 3 mois).",
    category: "vehicule",
    icon: "ShieldCheck",
    ask: "due",
    question: "Quelle est la date d'échéance annuelle de votre contrat ?",
    help: "Elle figure sur votre avis d'échéance ou vos conditions particulières.",
    recurrence: 12,
    reminders: [100, 92, 30],
    hint: "Pour résilier ou changer d'assureur, prévenez au moins 3 mois avant l'échéance.",
    steps: ["Comparer au moins deux offres", "Résilier par écrit si vous changez"],
    popular: true,
  },
  {
    id: "leasing",
    label: "Fin de leasing",
    short: "Préparez la restitution ou le rachat sereinement.",
    category: "vehicule",
    icon: "KeyRound",
    ask: "due",
    question: "À quelle date se termine votre contrat de leasing ?",
    reminders: [180, 90, 30, 7],
    hint: "Préparez la restitution, le rachat ou le prochain véhicule.",
    steps: [],
  },
  {
    id: "pneus",
    label: "Pneus hiver / été",
    short: "Le changement de saison, sans y penser.",
    category: "vehicule",
    icon: "Snowflake",
    ask: "due",
    question: "Quand voulez-vous changer vos pneus la prochaine fois ?",
    recurrence: 6,
    reminders: [14, 3],
    hint: "Prenez rendez-vous chez votre garagiste.",
    steps: [],
    defaultDate: { tyres: true },
  },
  {
    id: "eid",
    label: "Carte d'identité (eID)",
    short: "Renouvelez-la avant qu’elle n’expire.",
    category: "papiers",
    icon: "IdCard",
    ask: "due",
    question: "Quelle est la date de fin de validité inscrite sur la carte ?",
    help: "Au recto de la carte, à côté de « Valable jusqu’au ».",
    askName: "Pour qui ?",
    namePlaceholder: "Ex. : Marie",
    recurrence: 120,
    reminders: [90, 60, 30, 7],
    hint: "Demandez la nouvelle carte à votre commune (comptez environ 3 semaines).",
    steps: ["Prendre rendez-vous à la commune", "Prévoir une photo d’identité conforme", "Payer et recevoir les codes PIN/PUK"],
    popular: true,
  },
  {
    id: "passeport",
    label: "Passeport",
    short: "Partez l’esprit tranquille.",
    category: "papiers",
    icon: "BookUser",
    ask: "due",
    question: "Quelle est la date d'expiration du passeport ?",
    askName: "Pour qui ?",
    namePlaceholder: "Ex. : Marie",
    recurrence: 84,
    reminders: [180, 90, 30],
    hint: "Certains pays exigent 6 mois de validité restante : anticipez avant de réserver.",
    steps: ["Prendre rendez-vous à la commune", "Prévoir une photo d’identité conforme", "Vérifier la validité exigée par le pays de voyage"],
  },
  {
    id: "permis",
    label: "Permis de conduire",
    short: "Le format carte est valable 10 ans.",
    category: "papiers",
    icon: "Contact",
    ask: "due",
    question: "Quelle date de validité figure sur le permis (case 4b) ?",
    askName: "Pour qui ?",
    namePlaceholder: "Ex. : Marie",
    recurrence: 120,
    reminders: [90, 30],
    hint: "Le renouvellement se fait auprès de votre commune.",
    steps: [],
  },
  {
    id: "chaudiere-gaz",
    label: "Entretien chaudière gaz",
    short: "Obligatoire, et c’est votre sécurité.",
    category: "maison",
    icon: "Flame",
    ask: "since",
    question: "Quand a eu lieu le dernier entretien ?",
    help: "En général : tous les 2 ans à Bruxelles et en Flandre, tous les 3 ans en Wallonie. Ajustable plus bas.",
    months: 24,
    recurrence: 24,
    reminders: [30, 7, 0],
    hint: "Contactez un technicien agréé et gardez l’attestation.",
    steps: ["Appeler le technicien agréé", "Garder l’attestation d’entretien"],
    popular: true,
  },
  {
    id: "chaudiere-mazout",
    label: "Entretien chaudière mazout",
    short: "Un entretien chaque année.",
    category: "maison",
    icon: "Fuel",
    ask: "since",
    question: "Quand a eu lieu le dernier entretien ?",
    months: 12,
    recurrence: 12,
    reminders: [30, 7, 0],
    hint: "Contactez un technicien agréé et gardez l’attestation.",
    steps: ["Appeler le technicien agréé", "Garder l’attestation d’entretien"],
  },
  {
    id: "ramonage",
    label: "Ramonage",
    short: "Une fois par an, exigé par la plupart des assurances.",
    category: "maison",
    icon: "Wind",
    ask: "since",
    question: "Quand la cheminée a-t-elle été ramonée la dernière fois ?",
    months: 12,
    recurrence: 12,
    reminders: [30, 7],
    hint: "Faites appel à un ramoneur et conservez l’attestation pour votre assurance incendie.",
    steps: [],
  },
  {
    id: "assurance-habitation",
    label: "Assurance habitation",
    short: "Incendie, familiale… comparez avant la reconduction.",
    category: "maison",
    icon: "Umbrella",
    ask: "due",
    question: "Quelle est la date d'échéance annuelle du contrat ?",
    recurrence: 12,
    reminders: [100, 92, 30],
    hint: "Pour résilier, prévenez votre assureur au moins 3 mois avant l'échéance.",
    steps: ["Vérifier les capitaux assurés", "Comparer au moins deux offres"],
  },
  {
    id: "detecteurs",
    label: "Test des détecteurs de fumée",
    short: "Un appui sur le bouton test, deux fois par an.",
    category: "maison",
    icon: "AlarmSmoke",
    ask: "since",
    question: "Quand les avez-vous testés pour la dernière fois ?",
    months: 6,
    recurrence: 6,
    reminders: [0],
    hint: "Appuyez sur le bouton test de chaque détecteur. Ils sont obligatoires dans les logements en Belgique : remplacez-les tous les 10 ans.",
    steps: [],
  },
  {
    id: "impots",
    label: "Déclaration d'impôts",
    short: "Tax-on-web, chaque année.",
    category: "finances",
    icon: "Landmark",
    ask: "due",
    question: "Quelle est la date limite de rentrée de votre déclaration ?",
    help: "Par défaut, mi-juillet pour Tax-on-web. Vérifiez la date officielle annoncée par le SPF Finances.",
    recurrence: 12,
    reminders: [30, 14, 3, 0],
    hint: "Rendez-vous sur MyMinfin (Tax-on-web) avec votre carte d’identité ou itsme.",
    steps: ["Rassembler les fiches de revenus et attestations", "Vérifier la proposition sur MyMinfin", "Valider ou compléter la déclaration"],
    popular: true,
    defaultDate: { yearly: [7, 15] },
  },
  {
    id: "precompte",
    label: "Précompte immobilier",
    short: "À payer dans les 2 mois après réception.",
    category: "finances",
    icon: "Building2",
    ask: "due",
    question: "Quelle date limite de paiement figure sur l'avertissement-extrait de rôle ?",
    recurrence: 12,
    reminders: [30, 7, 1],
    hint: "Payez avec la communication structurée indiquée sur le document.",
    steps: [],
  },
  {
    id: "garantie",
    label: "Garantie d'un appareil",
    short: "Prenez la facture en photo, Kelvor calcule la fin.",
    category: "garanties",
    icon: "Receipt",
    ask: "since",
    question: "Quelle est la date d'achat ?",
    help: "En Belgique, la garantie légale est de 2 ans. Ajustable si vous avez une extension.",
    askName: "Quel appareil ?",
    namePlaceholder: "Ex. : Lave-linge Miele",
    months: 24,
    reminders: [60, 30, 7],
    hint: "En cas de panne, faites jouer la garantie avant cette date (gardez la facture).",
    steps: [],
    popular: true,
    photo: true,
  },
  {
    id: "abonnement",
    label: "Abonnement à résilier",
    short: "Salle de sport, streaming… avant la reconduction.",
    category: "abonnements",
    icon: "Repeat",
    ask: "due",
    question: "À quelle date l'abonnement est-il reconduit ?",
    askName: "Quel abonnement ?",
    namePlaceholder: "Ex. : Salle de sport",
    recurrence: 12,
    reminders: [30, 14, 3],
    hint: "Résiliez avant cette date si vous ne souhaitez pas le prolonger.",
    steps: ["Décider : garder ou résilier", "Résilier par écrit avant la date"],
    popular: true,
  },
  {
    id: "energie",
    label: "Contrat d'énergie",
    short: "Comparez avant la fin du contrat.",
    category: "abonnements",
    icon: "Zap",
    ask: "due",
    question: "À quelle date se termine votre contrat gaz / électricité ?",
    recurrence: 12,
    reminders: [60, 30, 7],
    hint: "Comparez les offres sur le comparateur officiel de votre région avant la reconduction.",
    steps: ["Comparer les offres de votre région", "Changer de fournisseur ou renouveler"],
  },
  {
    id: "transport",
    label: "Abonnement de transport",
    short: "STIB, TEC, De Lijn, SNCB…",
    category: "abonnements",
    icon: "TrainFront",
    ask: "due",
    question: "Jusqu’à quand votre abonnement est-il valable ?",
    askName: "Lequel ?",
    namePlaceholder: "Ex. : STIB — Lucas",
    recurrence: 12,
    reminders: [14, 3],
    hint: "Renouvelez-le en ligne ou à une borne avant la date pour ne jamais voyager sans titre valable.",
    steps: [],
  },
  {
    id: "mutuelle",
    label: "Mutuelle / hospitalisation",
    short: "La cotisation de l’assurance complémentaire.",
    category: "sante",
    icon: "HandHeart",
    ask: "due",
    question: "Quand la prochaine cotisation est-elle à payer ?",
    recurrence: 12,
    reminders: [30, 7],
    hint: "Profitez-en pour vérifier vos avantages : sport, lunettes, orthodontie, séjours.",
    steps: [],
  },
  {
    id: "vaccin",
    label: "Rappel de vaccin",
    short: "Tétanos, grippe… au bon moment.",
    category: "sante",
    icon: "Syringe",
    ask: "since",
    question: "Quand avez-vous reçu le dernier vaccin ?",
    askName: "Quel vaccin, pour qui ?",
    namePlaceholder: "Ex. : Tétanos — Marie",
    months: 120,
    recurrence: 120,
    reminders: [30, 7],
    hint: "Parlez-en à votre médecin traitant.",
    steps: [],
  },
  {
    id: "anniversaire",
    label: "Anniversaire",
    short: "Chaque année, sans jamais l’oublier.",
    category: "proches",
    icon: "Cake",
    ask: "since",
    question: "Quelle est sa date de naissance ?",
    help: "Si vous ne connaissez pas l’année, choisissez-en une au hasard : seuls le jour et le mois comptent.",
    askName: "Qui ?",
    namePlaceholder: "Ex. : Maman",
    recurrence: 12,
    reminders: [14, 3, 0],
    hint: "Pensez au cadeau quelques jours avant.",
    steps: ["Choisir un cadeau", "Envoyer un message ou une carte"],
    popular: true,
    yearly: true,
    defaultDate: { months: -360 },
  },
  {
    id: "vaccin-animal",
    label: "Vaccin d’un animal",
    short: "Le rappel annuel chez le vétérinaire.",
    category: "proches",
    icon: "PawPrint",
    ask: "since",
    question: "Quand a eu lieu le dernier rappel de vaccin ?",
    askName: "Pour quel animal ?",
    namePlaceholder: "Ex. : Rex",
    months: 12,
    recurrence: 12,
    reminders: [30, 7],
    hint: "Indispensable pour voyager ou faire garder votre animal. Emportez son passeport européen.",
    steps: [],
  },
  {
    id: "vermifuge",
    label: "Vermifuge",
    short: "Tous les 3 mois pour chiens et chats.",
    category: "proches",
    icon: "PawPrint",
    ask: "since",
    question: "Quand a-t-il reçu son dernier vermifuge ?",
    askName: "Pour quel animal ?",
    namePlaceholder: "Ex. : Minou",
    months: 3,
    recurrence: 3,
    reminders: [3, 0],
    hint: "La fréquence dépend de l’âge et du mode de vie : demandez conseil à votre vétérinaire.",
    steps: [],
  },
  {
    id: "autre",
    label: "Autre échéance",
    short: "Tout ce qui a une date à ne pas manquer.",
    category: "autre",
    icon: "Sparkles",
    ask: "due",
    question: "Quelle est la date à ne pas manquer ?",
    askName: "De quoi s’agit-il ?",
    namePlaceholder: "Ex. : Renouveler la vignette du vélo",
    reminders: [7, 1, 0],
    hint: "",
    steps: [],
  },
]

export function categoryOf(id: string | null | undefined): Category {
  return CATEGORIES.find((c) => c.id === id) ?? CATEGORIES[CATEGORIES.length - 1]!
}

export function kindOf(id: string | null | undefined): DeadlineKind {
  const wanted = id === 'garde-autre' ? 'garde' : id
  return KINDS.find((k) => k.id === wanted) ?? KINDS[KINDS.length - 1]!
}

function resolveDefault(rule: DefaultDate, today: string): string {
  if ('days' in rule) return addDays(today, rule.days)
  if ('nextFriday' in rule) {
    const wd = parseIsoDate(today).getDay()
    return addDays(today, (5 - wd + 7) % 7 || 7)
  }
  if ('tyres' in rule) {
    const month = parseIsoDate(today).getMonth() + 1
    return month >= 4 && month <= 9 ? nextYearlyDate(10, 15) : nextYearlyDate(4, 1)
  }
  if ('yearly' in rule) return nextYearlyDate(rule.yearly[0], rule.yearly[1])
  return addMonths(today, rule.months)
}

export function defaultAnswerDate(kind: DeadlineKind): string {
  const today = todayIso()
  if (kind.defaultDate) return resolveDefault(kind.defaultDate, today)
  if (kind.ask === 'since') return today
  return addMonths(today, 1)
}

/** The next anniversary of a date, today included; 29 February falls on the 28th in common years. */
export function nextAnniversary(answer: string, today: string = todayIso()): string {
  const a = parseIsoDate(answer)
  const year = parseIsoDate(today).getFullYear()
  for (const y of [year, year + 1]) {
    const day = Math.min(a.getDate(), daysInMonth(y, a.getMonth()))
    const date = toIsoDate(new Date(y, a.getMonth(), day))
    if (date >= today) return date
  }
  return answer
}

export function dueDateFromAnswer(kind: DeadlineKind, answer: string, months: number = kind.months ?? 0): string {
  if (kind.yearly) return nextAnniversary(answer)
  if (kind.ask === 'since') return addMonths(answer, months)
  return answer
}

const NAME_ONLY = new Set(['autre', 'abonnement', 'rendez-vous', 'evenement', 'activite'])
export const PREFIX: Record<string, string> = {
  garantie: 'Garantie',
  vaccin: 'Vaccin',
  'vaccin-animal': 'Vaccin',
  transport: 'Abonnement',
  vacances: 'Vacances',
}

export function buildTitle(kind: DeadlineKind, name: string | null | undefined): string {
  const n = String(name ?? '').trim()
  if (!n) return t(kind.label)
  if (NAME_ONLY.has(kind.id)) return n
  return `${t(PREFIX[kind.id] ?? kind.label)} — ${n}`
}

/** Every icon name the interface draws; anything else is drawn as Sparkles. */
export const ICON_NAMES = [
  'AlarmSmoke', 'BookUser', 'Building2', 'Cake', 'CalendarClock', 'CalendarDays', 'CarFront', 'Contact',
  'Flame', 'Fuel', 'HeartPulse', 'House', 'IdCard', 'KeyRound', 'HandHeart', 'Landmark', 'PawPrint',
  'Receipt', 'Repeat', 'ShieldCheck', 'Snowflake', 'Sparkles', 'Syringe', 'TrainFront', 'Umbrella', 'Wind',
  'Wrench', 'Zap', 'Baby', 'Backpack', 'Bike', 'BookOpen', 'Briefcase', 'CalendarHeart', 'CalendarRange',
  'Dumbbell', 'Footprints', 'Gamepad2', 'GraduationCap', 'Heart', 'Music', 'PartyPopper', 'Plane', 'School',
  'Star', 'Sun', 'Tent', 'TreePalm', 'Trophy', 'Users', 'Utensils', 'Volleyball',
] as const

export type IconName = (typeof ICON_NAMES)[number]
