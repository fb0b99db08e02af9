// Screen alerts: the permission as last seen, and a test alert.
import { call, errorText, isDesktop, openUrl } from '~/utils/bridge'
import { t } from '~/utils/i18n'

export type Permission = 'unknown' | 'denied' | 'granted'

export function useNotificationPermission() {
  const permission = useState<Permission>('notif-permission', () => 'granted')
  const { platform, isMobile } = useKelvor()
  const { push } = useToasts()
  const config = useRuntimeConfig()

  async function check() {
    if (!isDesktop) return
    try {
      permission.value = await call<Permission>('notification_permission')
    } catch {
      // keep what was known
    }
  }

  async function openSettings() {
    // Linux grants notifications without asking: there is no system page to open.
    if (platform.value === 'linux') return
    const id = String(config.public.appId || 'be.quorvane.kelvor')
    const url =
      platform.value === 'macos'
        ? `x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=${id}`
        : platform.value === 'ios'
          ? 'app-settings:'
          : 'ms-settings:notifications'
    try {
      await openUrl(url)
    } catch {
      // nothing opened
    }
  }

  async function test(): Promise<boolean> {
    try {
      await call('test_notification')
      permission.value = 'granted'
      push({
        tone: 'jade',
        title: t('Alerte envoyée'),
        body: isMobile.value ? t('Elle apparaît en haut de l’écran du téléphone.') : t('Elle apparaît dans le coin de votre écran.'),
      })
      return true
    } catch (e) {
      const text = errorText(e)
      if (text.includes('DENIED') && platform.value !== 'linux') {
        permission.value = 'denied'
        push(
          {
            tone: 'ruby',
            title: t('Les notifications de Kelvor sont bloquées'),
            body: t('Autorisez-les dans les Réglages pour être prévenu à temps.'),
            action: { label: t('Ouvrir les Réglages'), run: openSettings },
          },
          12_000,
        )
      } else {
        push({ tone: 'ruby', title: t('Alerte impossible'), body: text })
      }
      return false
    }
  }

  return { permission, check, test, openSettings }
}
