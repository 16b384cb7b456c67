// The connection and sign-in screen's texts (Brazilian Portuguese).
export const signinTexts = {
  title: "Conta",
  restoring: "Restaurando a sessão…",
  connection: "Conexão",
  apiUrl: "Endereço do servidor",
  saveUrl: "Usar este endereço",
  urlSaved: "Endereço em uso.",
  testConnection: "Testar conexão",
  testing: "Testando a conexão…",
  signinTitle: "Entrar",
  username: "Usuário",
  password: "Senha",
  company: "Empresa (banco de dados)",
  signin: "Entrar",
  signingIn: "Entrando…",
  sessionTitle: "Sessão",
  signedInAs: "Conectado como",
  inCompany: "na empresa",
  role: "Papel",
  roles: { root: "Administrador geral", owner: "Proprietário", member: "Membro" } as Record<string, string>,
  tenantChoice: "Empresa",
  switchTenant: "Entrar na empresa",
  switching: "Trocando de empresa…",
  needsPassword: "Digite a senha para entrar nessa empresa.",
  noTenants: "Nenhuma outra empresa disponível.",
  domain: "Domínio",
  noDomains: "Nenhum domínio disponível.",
  secondTitle: "Segunda conta",
  secondHelp: "Entre com outra conta para alternar entre as duas sem sair.",
  dualSignin: "Entrar com a segunda conta",
  usingSecond: "Usando a segunda conta.",
  usingPrimary: "Usando a conta principal.",
  switchIdentity: "Alternar conta",
  impersonating: "Você está agindo em nome de outro usuário.",
  endImpersonation: "Encerrar personificação",
  impersonateTitle: "Agir como outro usuário",
  userId: "ID do usuário",
  impersonate: "Agir como este usuário",
  working: "Aguarde…",
  signout: "Sair",
  signingOut: "Saindo…",
} as const;

// Short codes some session commands answer with, in words for the user
// (the code follows in parentheses).
const CODES: Record<string, string> = {
  "not authenticated": "Você não está conectado.",
  "not-authenticated": "Você não está conectado.",
  "needs-password": "É preciso digitar a senha de novo.",
  "no-cached-password": "Não há senha guardada; entre de novo.",
  "no-access-token": "O servidor não devolveu um token de acesso.",
  "dual-already-paired": "Já existe uma segunda conta conectada.",
  "dual-no-secondary": "Não há segunda conta conectada.",
  "dual-not-impersonated": "Nenhuma personificação em andamento.",
  "impersonate-invalid-target": "Informe um ID de usuário válido (24 dígitos hexadecimais) e a empresa.",
  "impersonate-needs-root": "Só um administrador geral pode agir como outro usuário.",
  "impersonate-root-secondary": "Volte à conta principal antes de agir como outro usuário.",
};

export function sessionErrorText(text: string): string {
  const words = CODES[text.trim()];
  return words ? `${words} (${text.trim()})` : text;
}
