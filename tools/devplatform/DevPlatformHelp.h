// DevPlatformHelp: the help pages the development platform's inbox links to, as its web app.
#pragma once

namespace httplib {
class Server;
}

namespace olvane::devplatform {

/// Serves "/" and "/help/<page>" as small plain pages, so that links into the web app open.
void registerHelpRoutes(httplib::Server& server);

} // namespace olvane::devplatform
