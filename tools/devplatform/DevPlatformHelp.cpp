// DevPlatformHelp: the help pages the development platform's inbox links to, as its web app.
#include "tools/devplatform/DevPlatformHelp.h"

#include <httplib.h>

namespace olvane::devplatform {

namespace {

void sendPage(httplib::Response& res, const std::string& title)
{
    res.status = 200;
    res.set_content("<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><h1>" +
                        title +
                        "</h1><p>This is the development platform's stand-in for the web "
                        "app.</p>",
                    "text/html; charset=utf-8");
}

} // namespace

void registerHelpRoutes(httplib::Server& server)
{
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Harbour Lane Studio on Olvane");
    });
    // Page names are letters, digits and dashes only, so nothing of the request is echoed.
    server.Get(R"(/help/([a-z0-9-]{1,64}))", [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, "Olvane help");
    });
}

} // namespace olvane::devplatform
