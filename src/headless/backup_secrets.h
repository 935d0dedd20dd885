#pragma once
#include "common/json.h"

namespace murvel::backup {

// The configuration document without its secrets: the server token, the AI provider's key, the
// companion's token and the initial admin password. A server started on it makes a new token.
Json configWithoutSecrets(Json config);

// The peers list ("murvelbox_peers.json") without the tokens this server calls its peers with.
Json peersWithoutTokens(Json peers);

} // namespace murvel::backup
