// The calendar screen's user texts (Brazilian Portuguese).
export const calendarTexts = {
  title: "Agenda",
  connection: "Google Agenda",
  // The Google sign-in needs the app's Google client; a connection through
  // a Google mail account works without it.
  signInUnavailable:
    "Entrar com o Google não está disponível neste aplicativo. Conecte a agenda pela sua conta de e-mail do Google:",
  addMailAccount:
    "Entrar com o Google não está disponível neste aplicativo. Adicione sua conta do Google em E-mail (com uma senha de app) e volte aqui para conectar a agenda por ela.",
  // The native answer of every calendar command before a company is chosen.
  noCompany: "Entre numa empresa antes de conectar o Google Agenda.",
  needCompany: "Entre numa empresa (em Conta) para ver a agenda da empresa e conectá-la ao Google Agenda.",
  notConnected: "Não conectado.",
  connectedAs: (email: string) => `Conectado como ${email}.`,
  viaMail: (email: string) => `Conectado pela conta de e-mail ${email}.`,
  lastSync: "Última sincronização: ",
  never: "nunca",
  lastError: "Último erro: ",
  connectGoogle: "Conectar com o Google",
  connecting: "Aguardando a entrada no navegador…",
  working: "Aguarde…",
  cancel: "Cancelar",
  connectMail: "Conectar pela conta de e-mail",
  mailAccount: "Conta de e-mail",
  disconnect: "Desconectar",
  syncNow: "Sincronizar agora",
  syncing: "Sincronizando…",
  report: (r: { pushed: number; pulled: number; deleted: number; conflicts: number }) =>
    `Enviados: ${r.pushed} · Recebidos: ${r.pulled} · Excluídos: ${r.deleted} · Conflitos: ${r.conflicts}`,
  chooseFirst:
    "Nada foi sincronizado: escolha primeiro a agenda do Kelo (a que recebe os eventos da empresa) e sincronize de novo.",
  dedicated: "Agenda do Kelo",
  chooseDedicated: "Escolha a agenda",
  shown: "Agendas mostradas",
  hideSide: "Recolher o painel da agenda",
  showSide: "Mostrar o painel da agenda",
  views: { month: "Mês", week: "Semana", day: "Dia" },
  viewsLabel: "Visualização",
  previous: "Anterior",
  next: "Próximo",
  today: "Hoje",
  shortcuts: "Atalhos: T hoje, ← → anterior e próximo, M mês, W semana, D dia",
  allDay: "Dia inteiro",
  now: (time: string) => `Agora, ${time}`,
  noEvents: "Nenhum evento.",
  more: (n: number) => (n === 1 ? "Mais 1 evento" : `Mais ${n} eventos`),
  loading: "Carregando…",
  backendUnread:
    "Não foi possível ler os eventos da empresa no servidor da Kelo; os outros calendários continuam aqui. Tente de novo em instantes.",
  backendFailed: (status: number) => `O servidor respondeu ${status} à lista de eventos.`,
  details: {
    close: "Fechar",
    when: "Quando",
    source: "Origem",
    company: "Agenda da empresa (Kelo)",
    google: (name: string) => `Google Agenda · ${name}`,
    location: "Local",
    description: "Descrição",
    link: "Abrir no Google Agenda",
    cards: "Cartão do ERP",
    card: (id: string) => `Cartão ${id}`,
  },
} as const;
