/*
 * Serves the preview page and its small JSON and pixel interface over HTTP on the loopback
 * address, using cpp-httplib. A request first passes the host and origin check, then its route
 * parses the query, calls the renderer and sends either the result or a JSON error. Saving does
 * not go through the renderer's session: it starts the command-line program as a child process
 * with the same values and reports the equivalent shell command. Bind must succeed before Run,
 * because the port it stores is needed both for listening and for the host check.
 */
#include "host/preview/preview_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/command/command_line.h"
#include "host/image/image_file.h"
#include "host/preview/preview_page.h"

// Handed to posix_spawn so that the child gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace quellor::preview {

namespace {

// Returns the text with its surrounding quotes. Quotes, backslashes and control characters are
// escaped, and bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it was.
std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    // Unsigned matters here: where char is signed, bytes of 0x80 and above would be negative and
    // be taken for control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// "Edge Only" -> "edge-only", as the render command spells its modes.
std::string OptionSpelling(const std::string& label)
{
    std::string s;
    // The unsigned type keeps the argument in the range std::tolower accepts.
    for (unsigned char c : label) s += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
    return s;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Describes the image and the declared parameters so that the page can build its controls. The
// option spelling of each mode choice is the same text ParseQuery compares the mode value with.
std::string InfoJson(const PreviewRenderer& r)
{
    std::string json = "{\"image\":{\"name\":" + JsonString(BaseName(r.ImagePath())) +
                       ",\"width\":" + std::to_string(r.Width()) +
                       ",\"height\":" + std::to_string(r.Height()) +
                       ",\"depth\":" + (r.Deep() ? "16" : "8") + "},\"params\":[";
    bool firstParam = true;
    for (const host::DeclaredParam& p : r.Params()) {
        if (!firstParam) json += ",";
        firstParam = false;
        json += "{\"id\":" + std::to_string(p.record.id) + ",\"name\":" + JsonString(p.name);
        if (p.record.type == kParamFloatSlider) {
            const FloatSliderValue& s = p.record.u.slider;
            json += ",\"kind\":\"slider\",\"option\":" + JsonString(OptionSpelling(p.name)) +
                    ",\"min\":" + host::ShortestNumberText(s.validMin, true) +
                    ",\"max\":" + host::ShortestNumberText(s.validMax, true) +
                    ",\"sliderMin\":" + host::ShortestNumberText(s.sliderMin, true) +
                    ",\"sliderMax\":" + host::ShortestNumberText(s.sliderMax, true) +
                    ",\"default\":" + host::ShortestNumberText(s.defaultValue, true) +
                    ",\"precision\":" + std::to_string(s.precision);
        } else if (p.record.type == kParamPopup) {
            json += ",\"kind\":\"popup\",\"option\":" + JsonString(OptionSpelling(p.name)) +
                    ",\"default\":" + std::to_string(p.record.u.popup.defaultChoice) +
                    ",\"choices\":[";
            const std::vector<std::string> labels = p.ChoiceLabels();
            for (size_t i = 0; i < labels.size(); ++i)
                json += std::string(i ? "," : "") + "{\"value\":" + std::to_string(i + 1) +
                        ",\"label\":" + JsonString(labels[i]) +
                        ",\"option\":" + JsonString(OptionSpelling(labels[i])) + "}";
            json += "]";
        } else {
            // A parameter of another type is still listed, but without a range or choices.
            json += ",\"kind\":\"other\"";
        }
        json += "}";
    }
    return json + "],\"qualities\":[\"high\",\"draft\"],\"maxScale\":" + std::to_string(kMaxScale) +
           "}";
}

// Reads the request's query into `out`; every name must be known and
// every value well formed.  Absent values take the module's defaults.
bool ParseQuery(const httplib::Request& req, const PreviewRenderer& r, bool withScale,
                PreviewRequest* out, std::string* error)
{
    // Defaults go in first and the query then overwrites them. FindParam cannot return null for
    // these ids, since Open refuses a module without them.
    out->radius = r.FindParam(1)->record.u.slider.defaultValue;
    out->threshold = r.FindParam(2)->record.u.slider.defaultValue;
    out->mode = r.FindParam(3)->record.u.popup.defaultChoice;
    out->draft = false;
    out->scale = 1;
    std::set<std::string> seen;
    for (const auto& [name, value] : req.params) {
        // The parameters are held in a multimap, so a repeated name shows up as a second entry; it
        // is refused rather than letting one value silently win.
        if (!seen.insert(name).second) {
            *error = name + ": given twice";
            return false;
        }
        if (name == "radius" || name == "threshold") {
            double v = 0;
            if (!host::ParseDouble(value, &v)) {
                *error = name + " " + value + ": not a number";
                return false;
            }
            (name == "radius" ? out->radius : out->threshold) = v;
        } else if (name == "mode") {
            const std::vector<std::string> labels = r.FindParam(3)->ChoiceLabels();
            // Zero marks "no match yet", which works because valid choices start at 1. The loop
            // runs through all labels even after a match, so that the list for the error message
            // is complete.
            out->mode = 0;
            std::string known;
            for (size_t i = 0; i < labels.size(); ++i) {
                known += (i ? ", " : "") + OptionSpelling(labels[i]);
                if (OptionSpelling(labels[i]) == value) out->mode = static_cast<int32_t>(i + 1);
            }
            if (out->mode == 0) {
                *error = "mode " + value + ": not one of " + known;
                return false;
            }
        } else if (name == "quality") {
            if (value != "high" && value != "draft") {
                *error = "quality " + value + ": not high or draft";
                return false;
            }
            out->draft = value == "draft";
        } else if (name == "scale" && withScale) {
            // Checks only that this is a number; the range from 1 to kMaxScale is left to Validate
            // at the end.
            if (!host::ParseInt32(value, &out->scale)) {
                *error = "scale " + value + ": not a whole number";
                return false;
            }
        } else {
            *error = "unknown parameter \"" + name + "\"";
            return false;
        }
    }
    // Ranges are checked last, on the complete request, so the module's defaults go through the
    // same test as the given values.
    return r.Validate(*out, error);
}

void SendError(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content("{\"error\":" + JsonString(message) + "}", "application/json");
}

// The body is bare RGBA bytes with no header of its own, so the page needs the width and height
// from the response headers. Negative milliseconds mean that nothing was rendered, and the timing
// header is left out.
void SendImage(httplib::Response& res, const DisplayImage& image, double milliseconds)
{
    res.set_header("X-Image-Width", std::to_string(image.width));
    res.set_header("X-Image-Height", std::to_string(image.height));
    if (milliseconds >= 0)
        res.set_header("X-Render-Ms", host::ShortestNumberText(milliseconds, false));
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size(),
                    "application/octet-stream");
}

// Runs `args` (args[0] the program) without a shell, with the signals this
// process blocks unblocked, and waits.  The exit code, or -1; what it wrote
// on stderr goes to *err.
int RunProgram(const std::vector<std::string>& args, std::string* err)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on descriptor 2
    // does not carry the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The empty mask set above takes effect only with this flag; without it the child would
    // inherit the signals blocked here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a usable path. It returns the error
    // number instead of setting errno, hence strerror(spawned) below.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end has to go before reading: while it is open, read would never report
    // end of file.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        *err = std::string("cannot run ") + args[0] + ": " + std::strerror(spawned);
        return -1;
    }
    char buffer[4096];
    // Reads to end of file before waiting for the child. The other way round, a child that wrote
    // more than the pipe holds would block while this process waited for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        err->append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Names the saved file next to the original: /a/b.tif becomes /a/b_quellor.tif if that format can
// be written, otherwise /a/b_quellor.png.
std::string SavePath(const std::string& image)
{
    const size_t slash = image.rfind('/');
    const size_t dot = image.rfind('.');
    // The dot must belong to the last path component and not be its first character: in /a.b/photo
    // it is part of a directory, and in /a/.photo it starts the name, so neither has an extension.
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? image.substr(0, dot) : image;
    const std::string extension = hasExtension ? image.substr(dot) : "";
    std::string error;
    const std::string same = stem + "_quellor" + extension;
    if (hasExtension && host::CanWriteImageFile(same, false, &error)) return same;
    return stem + "_quellor.png";
}

// Builds text for a person to paste into a shell; nothing here runs it. The save itself passes its
// arguments as a list.
std::string ShellCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        // An empty argument needs quotes too, or it would vanish from the line.
        bool plain = !a.empty();
        for (unsigned char c : a)
            if (!std::isalnum(c) && std::strchr("-_./=:,+@%", c) == nullptr) plain = false;
        if (plain) {
            line += a;
            continue;
        }
        line += '\'';
        // A single quote cannot stand inside single quotes, so each one closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

PreviewServer::PreviewServer(PreviewRenderer* renderer, SaveSettings save)
    : renderer_(renderer), save_(std::move(save)), server_(std::make_unique<httplib::Server>())
{
    AddRoutes();
}

PreviewServer::~PreviewServer() = default;

// Port 0 lets the system choose a free port. Returns the port in use, or -1 on failure, and keeps
// it for Run and the host check.
int PreviewServer::Bind(int port)
{
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    return port_;
}

// Blocks while the server is listening; returns false at once when Bind has not succeeded.
bool PreviewServer::Run() { return port_ > 0 && server_->listen_after_bind(); }

// The renderer is told first, so that a handler inside Render ends at its next poll while the
// server closes down.
void PreviewServer::Stop()
{
    renderer_->Stop();
    server_->stop();
}

void PreviewServer::AddRoutes()
{
    httplib::Server& s = *server_;
    s.set_payload_max_length(4096);
    // Only requests addressed to this server by its loopback name get in.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Read on each request, not when the routes are added: the constructor adds them before
        // Bind has set port_.
        const std::string port = std::to_string(port_);
        const std::string host = req.get_header_value("Host");
        const std::string origin = req.get_header_value("Origin");
        const bool hostOk = host == "127.0.0.1:" + port || host == "localhost:" + port;
        // An empty origin passes because browsers send none on an ordinary page load. A script
        // from another site carries that site's origin and gets the 403.
        const bool originOk = origin.empty() || origin == "http://127.0.0.1:" + port ||
                              origin == "http://localhost:" + port;
        if (hostOk && originOk) return httplib::Server::HandlerResponse::Unhandled;
        SendError(res, 403, "requests are taken only from this machine's own page");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Runs for error statuses, including those the routes set themselves. A body already
        // written by SendError is kept; this fills in only for errors without one.
        if (!res.body.empty()) return;
        SendError(res, res.status, res.status == 404 ? "no such page" : "request refused");
    });

    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(kPreviewPage, "text/html; charset=utf-8");
    });
    s.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(InfoJson(*renderer_), "application/json");
    });
    s.Get("/api/progress", [this](const httplib::Request&, httplib::Response& res) {
        const RenderProgress p = renderer_->Progress();
        res.set_content(std::string("{\"active\":") + (p.active ? "true" : "false") +
                            ",\"count\":" + std::to_string(p.count) +
                            ",\"total\":" + std::to_string(p.total) + "}",
                        "application/json");
    });
    s.Get("/api/source", [this](const httplib::Request& req, httplib::Response& res) {
        int32_t scale = 1;
        for (const auto& [name, value] : req.params) {
            // A name other than scale is refused with the same message. ParseInt32 comes before
            // the range test, which needs the parsed value.
            if (name != "scale" || !host::ParseInt32(value, &scale) || scale < 1 ||
                scale > kMaxScale)
                return SendError(
                    res, 400,
                    name + " " + value + ": not a scale from 1 to " + std::to_string(kMaxScale));
        }
        // Returns the unrendered pixels, so -1 leaves out the render time.
        SendImage(res, renderer_->Source(scale), -1);
    });
    s.Get("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
        PreviewRequest request;
        std::string error;
        if (!ParseQuery(req, *renderer_, true, &request, &error)) return SendError(res, 400, error);
        // Blocks this handler until the render ends. Handlers run on the server's worker threads,
        // so a newer request can get in meanwhile and replace this one.
        const PreviewResult result = renderer_->Render(request);
        switch (result.outcome) {
            case RenderOutcome::kDone:
                return SendImage(res, result.image, result.milliseconds);
            case RenderOutcome::kSuperseded:
                // A distinct status lets the page tell a replaced render from a failed one.
                return SendError(res, 409, "a newer render replaced this one");
            case RenderOutcome::kStopped:
                return SendError(res, 503, "the preview is shutting down");
            case RenderOutcome::kFailed:
                return SendError(res, 500, result.message);
        }
    });
    s.Post("/api/save", [this](const httplib::Request& req, httplib::Response& res) {
        PreviewRequest request;
        std::string error;
        // False refuses a scale, so what is saved is the full-size image and not a proxy.
        if (!ParseQuery(req, *renderer_, false, &request, &error))
            return SendError(res, 400, error);
        const std::string output = SavePath(renderer_->ImagePath());
        const std::vector<std::string> labels = renderer_->FindParam(3)->ChoiceLabels();
        std::vector<std::string> shown = {
            "quellor",
            "render",
            renderer_->ImagePath(),
            output,
            "--radius",
            host::ShortestNumberText(request.radius, false),
            "--threshold",
            host::ShortestNumberText(request.threshold, false),
            "--mode",
            OptionSpelling(labels[static_cast<size_t>(request.mode) - 1]),
            "--quality",
            request.draft ? "draft" : "high"};
        // The command shown and the one run differ: the run uses the configured program path and
        // adds the module and --quiet. The render values are the same in both.
        std::vector<std::string> run = shown;
        run[0] = save_.program;
        run.insert(run.end(), {"--module", renderer_->ModulePath(), "--quiet"});
        std::string err;
        const int code = RunProgram(run, &err);
        if (code != 0) {
            while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
            return SendError(res, 500, err.empty() ? "the render could not be saved" : err);
        }
        res.set_content("{\"path\":" + JsonString(output) +
                            ",\"command\":" + JsonString(ShellCommandLine(shown)) + "}",
                        "application/json");
    });
}

}  // namespace quellor::preview
