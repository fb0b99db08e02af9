// Which deadline the sheet shows; any page opens it with `open`.

export function useSheet() {
  const openId = useState<number | null>('sheet-open', () => null)

  function open(id: number) {
    openId.value = id
  }

  function close() {
    openId.value = null
  }

  return { openId, open, close }
}
