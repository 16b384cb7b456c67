#include "platform/credential_store.h"

namespace kelo::platform {

const char* const kCredentialStoreUnavailable =
    "O chaveiro do sistema não está disponível: nenhum serviço de chaveiro (Secret Service) responde nesta "
    "sessão. Inicie o chaveiro da sessão (por exemplo, o GNOME Keyring) e tente de novo.";

}  // namespace kelo::platform
