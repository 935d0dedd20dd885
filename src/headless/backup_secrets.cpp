/*
 * Strips secrets from copies of the configuration and peers documents. Both functions take their
 * argument by value and return the edited copy. A document of an unexpected shape comes back as it
 * was.
 */
#include "backup_secrets.h"

namespace murvel::backup {
namespace {

// A missing section, or one that is not an object, is left as it is.
void eraseMember(Json &document, const char *section, const char *key)
{
    auto it = document.find(section);
    if (it != document.end() && it->is_object())
        it->erase(key);
}

} // namespace

Json configWithoutSecrets(Json config)
{
    if (!config.is_object())
        return config;
    eraseMember(config, "server", "auth_token");
    eraseMember(config, "ai", "api_key");
    eraseMember(config, "companion", "server_token");
    config.erase("initial_admin_password");
    return config;
}

Json peersWithoutTokens(Json peers)
{
    if (peers.is_array()) {
        // Each object entry loses its token; entries that are not objects are kept unchanged.
        for (Json &peer : peers) {
            if (peer.is_object())
                peer.erase("token");
        }
    }
    return peers;
}

} // namespace murvel::backup
