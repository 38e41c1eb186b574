// The preview's web server: one page and the few routes it calls, on the
// loopback interface only.
//
// Routes (everything else is 404; requests whose Host is not the server's
// own loopback address are 403, so a page from elsewhere cannot reach it by
// a name that resolves to 127.0.0.1):
//   GET  /                the page (preview_page.h)
//   GET  /api/info        the image's name and size and the module's
//                         parameter declarations, as JSON
//   GET  /api/source      ?scale=S: the unrendered image at 1/S
//   GET  /api/render      ?radius=&threshold=&mode=&quality=&scale=: a render
//   GET  /api/progress    the current render's progress, as JSON
//   POST /api/save        ?radius=&threshold=&mode=&quality=: the full render
//                         written next to the image by `quellor render`
// Images travel as raw 8-bit RGBA with their size in the X-Image-Width and
// X-Image-Height headers (and the render time in X-Render-Ms), so the page
// draws exactly the pixels the module produced.  A render that a newer one
// replaced answers 409; bad values 400 with a message naming the value and
// its range; a failed render 500.
#ifndef QUELLOR_HOST_PREVIEW_PREVIEW_SERVER_H
#define QUELLOR_HOST_PREVIEW_PREVIEW_SERVER_H

#include <memory>
#include <string>

#include "host/preview/preview_renderer.h"

namespace httplib {
class Server;
}

namespace quellor::preview {

struct SaveSettings {
    // The program that writes saved renders (`quellor`), run without a
    // shell with the render subcommand.
    std::string program;
};

class PreviewServer {
public:
    PreviewServer(PreviewRenderer* renderer, SaveSettings save);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // Binds 127.0.0.1:port (0: a free port).  The port bound, or -1.
    int Bind(int port);
    // Serves until Stop(); false when the server could not run.
    bool Run();
    // Stops Run() from any thread (renders in progress are stopped too).
    void Stop();

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void AddRoutes();

    PreviewRenderer* renderer_;
    SaveSettings save_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
};

// The file a save of `image` writes: "NAME_quellor.EXT" beside it, with
// the image's extension when the commands write that format, else .png.
std::string SavePath(const std::string& image);

// A command line that a shell reads back as `args`.
std::string ShellCommandLine(const std::vector<std::string>& args);

}  // namespace quellor::preview

#endif  // QUELLOR_HOST_PREVIEW_PREVIEW_SERVER_H
