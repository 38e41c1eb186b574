// The preview server through HTTP on the loopback: its routes, what it
// refuses, renders equal to the command's, and the latest request winning.
#include "host/preview/preview_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/command_runner.h"
#include "host/image/image_file.h"
#include "host/preview/preview_renderer.h"

namespace quellor::testing {
namespace {

using preview::DisplayImage;
using preview::PreviewRenderer;
using preview::PreviewServer;

// A noisy card with an edge down the middle, written as PAM.
void WriteCard(const std::string& path, int32_t width, int32_t height)
{
    std::string error;
    auto layer = host::LayerImage::Create(width, height, false, host::kDefaultMaxPixels, &error);
    // The fixed seed gives the same card on every run, and the sequence runs on from pixel to
    // pixel, row by row.
    uint32_t n = 99;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Channel 0 is 255 everywhere; only channels 1 to 3 carry the edge and the noise.
            layer->Set(x, y, 0, 255);
            for (int c = 1; c < 4; ++c) {
                n = n * 1664525u + 1013904223u;
                // The unsigned product wraps modulo 2^32, and the shift keeps its top five bits, 0
                // to 31. The left half thus holds 60 to 91 and the right half 190 to 221, so the
                // noise never hides the edge or passes 255.
                layer->Set(x, y, c, static_cast<uint16_t>((x < width / 2 ? 60 : 190) + (n >> 27)));
            }
        }
    host::ImageFileInfo like;
    like.width = width;
    like.height = height;
    like.channels = 4;
    like.hasAlpha = true;
    ASSERT_TRUE(host::WriteImageFile(path, *layer, like, host::WriteOptions{}, &error)) << error;
}

DisplayImage ReadDisplay(const std::string& path)
{
    std::string error;
    host::ImageFileInfo info;
    auto layer = host::ReadImageFile(path, host::ReadOptions{}, &info, &error);
    // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded
    // here and an empty image goes back to the caller.
    EXPECT_TRUE(layer) << error;
    return layer ? preview::ToDisplay(*layer) : DisplayImage{};
}

// Gives each test its own folder, card, renderer and running server. The server works on a thread
// of its own and holds a plain pointer to the renderer, so it has to be stopped and joined before
// the renderer is replaced or destroyed.
class PreviewServerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(64, 48); }

    // Builds the chain in the order of its dependencies: the card file, the renderer that opens
    // it, the server that uses the renderer, then the thread and the client. A failed ASSERT
    // returns early and leaves the later members unset, which TearDown allows for.
    void Start(int32_t width, int32_t height)
    {
        image_ = folder_.File("card.pam");
        WriteCard(image_, width, height);
        std::string error, file;
        int code = 0;
        renderer_ = PreviewRenderer::Open(QUELLOR_PATH, image_, host::kDefaultMaxPixels, 4, &error,
                                          &file, &code);
        ASSERT_TRUE(renderer_) << error;
        server_ = std::make_unique<PreviewServer>(renderer_.get(),
                                                  preview::SaveSettings{QUELLOR_CLI_PATH});
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // Binding comes before the thread starts, so Port() already has its value when the client
        // is made.
        ASSERT_GT(server_->Bind(0), 0);
        thread_ = std::thread([this] { server_->Run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
        client_->set_read_timeout(120, 0);
        // The server is listening once it answers.
        for (int i = 0; i < 2000 && !client_->Get("/api/progress"); ++i) std::this_thread::yield();
    }

    void TearDown() override
    {
        // Stop has to come first, since the join waits for Run to return. Both checks matter:
        // Start may have failed before the server or thread existed, and one test calls TearDown
        // itself, after which the framework calls it again and finds nothing left to join.
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
    }

    // The render of the card by `quellor render` with `args`, for display.
    DisplayImage CommandRender(const std::string& input, std::vector<std::string> args)
    {
        const std::string output = folder_.File("command.pam");
        // The fixed words go in front, so the command reads render, input, output, --quiet and
        // then the caller's options. Each call writes the same command.pam, which is why it is
        // read back before returning.
        args.insert(args.begin(), {"render", input, output, "--quiet"});
        const CommandResult r = RunCommand(QUELLOR_CLI_PATH, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadDisplay(output);
    }

    // The body is bare RGBA bytes with the size in two headers. A lost connection or any status
    // but 200 gives an empty image of width 0, which fails the size checks in the tests.
    static DisplayImage FromResponse(const httplib::Result& r)
    {
        DisplayImage image;
        if (!r || r->status != 200) return image;
        image.width = std::stoi(r->get_header_value("X-Image-Width"));
        image.height = std::stoi(r->get_header_value("X-Image-Height"));
        image.rgba.assign(r->body.begin(), r->body.end());
        return image;
    }

    // Members are destroyed in reverse order, so the server goes before the renderer it points to,
    // and the folder goes last.
    ScratchFolder folder_;
    std::string image_;
    std::unique_ptr<PreviewRenderer> renderer_;
    std::unique_ptr<PreviewServer> server_;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(PreviewServerTest, InfoCarriesTheModulesDeclarations)
{
    const auto r = client_->Get("/api/info");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The parts are matched as raw text, so the order of the keys and the absence of spaces in the
    // JSON count as well.
    for (const char* part :
         {"\"name\":\"card.pam\",\"width\":64,\"height\":48", "\"name\":\"Radius\"",
          "\"min\":0.1,\"max\":100", "\"default\":3", "\"name\":\"Threshold\"", "\"default\":25",
          "{\"value\":2,\"label\":\"Edge Only\",\"option\":\"edge-only\"}"})
        EXPECT_NE(r->body.find(part), std::string::npos) << part << " in " << r->body;
    const auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("/api/render"), std::string::npos);
}

TEST_F(PreviewServerTest, RendersEqualTheCommandsFullFrameAndProxy)
{
    const DisplayImage full =
        FromResponse(client_->Get("/api/render?radius=5.5&threshold=40&mode=overlay-edge"));
    const DisplayImage expected =
        CommandRender(image_, {"--radius", "5.5", "--threshold", "40", "--mode", "overlay-edge"});
    EXPECT_EQ(full.width, 64);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both pixel arrays.
    EXPECT_TRUE(full.rgba == expected.rgba);

    // A proxy is the reduced image rendered with the ratio 1/scale, as a
    // host's proxy render is.
    std::string error;
    host::ImageFileInfo info;
    auto card = host::ReadImageFile(image_, host::ReadOptions{}, &info, &error);
    // Reducing 64x48 by 4 gives the 16x12 expected of the proxy below.
    auto small = preview::Downscale(*card, 4, host::kDefaultMaxPixels, &error);
    const std::string smallPath = folder_.File("small.pam");
    ASSERT_TRUE(host::WriteImageFile(smallPath, *small, info, host::WriteOptions{}, &error));
    const DisplayImage proxy =
        FromResponse(client_->Get("/api/render?radius=8&quality=draft&scale=4"));
    // Both sides are given radius 8, not 8/4 = 2: the radius stays in full-size pixels and the
    // ratio accounts for the smaller image.
    const DisplayImage expectedProxy =
        CommandRender(smallPath, {"--radius", "8", "--quality", "draft", "--downsample", "1/4"});
    EXPECT_EQ(proxy.width, 16);
    EXPECT_EQ(proxy.height, 12);
    EXPECT_TRUE(proxy.rgba == expectedProxy.rgba);
}

// One GET with the status it must give and a piece of text its body must contain.
struct BadRequest {
    const char* path;
    int status;
    const char* message;
};

TEST_F(PreviewServerTest, RefusesBadValuesAndEverythingOutsideItsRoutes)
{
    // A known route with a bad value answers 400 and names the value; a path that is no route
    // answers 404, even /card.pam, which does exist in the image's folder. 1e999 is too large for
    // a double and is reported as not a number. The message about "file" has backslashes because
    // its quotes are escaped inside the reply's JSON.
    const BadRequest cases[] = {
        // Values at and beyond the declared ranges.
        {"/api/render?radius=100.5", 400, "radius 100.5: outside the range 0.1 to 100"},
        {"/api/render?threshold=0.05", 400, "threshold 0.05: outside the range 0.1 to 100"},
        {"/api/render?radius=1e999", 400, "radius 1e999: not a number"},
        {"/api/render?radius=3&radius=4", 400, "radius: given twice"},
        {"/api/render?mode=blur", 400, "mode blur: not one of normal, edge-only, overlay-edge"},
        {"/api/render?quality=best", 400, "quality best: not high or draft"},
        {"/api/render?scale=0", 400, "scale 0: not from 1 to 16"},
        {"/api/render?file=/etc/passwd", 400, "unknown parameter \\\"file\\\""},
        {"/api/source?scale=17", 400, "scale 17: not a scale from 1 to 16"},
        // No file system behind the routes.
        {"/etc/passwd", 404, "no such page"},
        {"/../../etc/passwd", 404, "no such page"},
        {"/api/render/../../../etc/passwd", 404, "no such page"},
        {"/%2e%2e/%2e%2e/etc/passwd", 404, "no such page"},
        {"/card.pam", 404, "no such page"},
        {"/api/save", 404, "no such page"},  // saving takes POST only
    };
    for (const BadRequest& c : cases) {
        const auto r = client_->Get(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_NE(r->body.find(c.message), std::string::npos) << c.path << ": " << r->body;
    }
    // The edge values themselves are fine.
    const auto edge = client_->Get("/api/render?radius=100&threshold=0.1&quality=draft");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->status, 200) << edge->body;
}

TEST_F(PreviewServerTest, RefusesRequestsAddressedToAnotherName)
{
    // What a page elsewhere sends through a name that resolves here.
    const httplib::Headers cases[] = {
        {{"Host", "attacker.example:" + std::to_string(server_->Port())}},
        {{"Origin", "http://attacker.example"}},
    };
    // Either header alone is enough for a 403: the first set changes the Host but keeps the right
    // port, the second keeps the client's usual Host and adds a foreign Origin.
    for (const httplib::Headers& headers : cases) {
        const auto r = client_->Get("/api/info", headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << headers.begin()->second;
        const auto save = client_->Post("/api/save", headers, "", "text/plain");
        ASSERT_TRUE(save);
        EXPECT_EQ(save->status, 403);
    }
    // The refused saves must also have written nothing: a save would have left card_quellor.pam
    // beside the card.
    EXPECT_EQ(folder_.List(), std::vector<std::string>{"card.pam"});
}

TEST_F(PreviewServerTest, SaveWritesWhatTheCommandWritesAndShowsIt)
{
    const auto r =
        client_->Post("/api/save?radius=7&threshold=12.5&mode=edge-only", "", "text/plain");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string saved = folder_.File("card_quellor.pam");
    EXPECT_NE(r->body.find("\"path\":\"" + saved + "\""), std::string::npos) << r->body;
    // The request names no quality, yet the command shown spells out --quality high, so the line
    // repeats the save with its default made explicit.
    EXPECT_NE(r->body.find("quellor render " + image_ + " " + saved +
                           " --radius 7 --threshold 12.5 --mode edge-only --quality high"),
              std::string::npos)
        << r->body;
    const std::string expected = folder_.File("expected.pam");
    const CommandResult c =
        RunCommand(QUELLOR_CLI_PATH, {"render", image_, expected, "--radius", "7", "--threshold",
                                      "12.5", "--mode", "edge-only", "--quiet"});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    // Whole files are compared, so the header has to match as well as the pixels.
    EXPECT_TRUE(ReadWholeFile(saved) == ReadWholeFile(expected));
}

TEST(PreviewSavePath, BesideTheImageInAFormatTheCommandsWrite)
{
    EXPECT_EQ(preview::SavePath("/a/shot.png"), "/a/shot_quellor.png");
    // The dot belongs to the folder, so the name has no extension and gets .png.
    EXPECT_EQ(preview::SavePath("/a.b/shot"), "/a.b/shot_quellor.png");
    // A leading dot does not start an extension either: .hidden is the whole name.
    EXPECT_EQ(preview::SavePath("/a/.hidden"), "/a/.hidden_quellor.png");
    // Words with a space or a quote are put in single quotes, others stay bare. A quote inside is
    // written by closing the string, adding an escaped quote and opening it again.
    EXPECT_EQ(preview::ShellCommandLine({"quellor", "it's here", "a b", "x=1"}),
              "quellor 'it'\\''s here' 'a b' x=1");
}

// A render that a newer request replaces stops at its next poll and
// answers 409; the newer one is rendered.
TEST_F(PreviewServerTest, ANewerRequestStopsTheRenderInProgress)
{
    // The small card's server must be down before Start replaces the renderer under it. The new
    // renderer counts requests from the start, so the first render below is number 1.
    TearDown();
    Start(600, 400);
    std::mutex m;
    std::condition_variable cv;
    bool older_running = false;
    bool newer_sent = false;
    int olderPolls = 0;
    // Runs on the rendering side at every poll and captures this test's locals by reference, so
    // both requests must finish before the test returns; the two get() calls below see to that.
    renderer_->SetPollHookForTesting([&](uint64_t request) {
        std::unique_lock<std::mutex> lock(m);
        if (request != 1) return;
        // The first render waits at its first poll until the second has
        // been asked for.
        if (++olderPolls > 1) return;
        older_running = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets the test thread take it to see older_running and
        // later to set newer_sent.
        cv.wait(lock, [&] { return newer_sent; });
    });
    auto older = std::async(std::launch::async, [&] {
        httplib::Client c("127.0.0.1", server_->Port());
        c.set_read_timeout(300, 0);
        return c.Get("/api/render?radius=60");
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The newer request is sent only once the older one is at its poll; otherwise the two
        // could take their numbers in the other order.
        cv.wait(lock, [&] { return older_running; });
    }
    auto newer = std::async(std::launch::async, [&] {
        httplib::Client c("127.0.0.1", server_->Port());
        c.set_read_timeout(300, 0);
        return c.Get("/api/render?radius=2&quality=draft&scale=8");
    });
    // Once the newer request has taken its number, the older render's
    // next poll sees it; let that render go on.
    while (renderer_->LatestRequest() < 2) std::this_thread::yield();
    {
        // The flag changes under the mutex so that the wait in the hook cannot miss it between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(m);
        newer_sent = true;
    }
    cv.notify_all();
    const auto o = older.get();
    const auto n = newer.get();
    ASSERT_TRUE(o);
    ASSERT_TRUE(n);
    EXPECT_EQ(o->status, 409) << o->body;
    // It stopped at that poll: a render of this size polls thousands of
    // times when it runs to the end.
    EXPECT_EQ(olderPolls, 1);
    EXPECT_EQ(n->status, 200) << n->body;
    // 600 pixels at scale 8 are 75.
    EXPECT_EQ(n->get_header_value("X-Image-Width"), "75");
}

}  // namespace
}  // namespace quellor::testing
