/*
 * Builds a complete desktop on a private X server, then reads it back as pixels and window frames
 * and drives it with clicks and size requests. The constructor works in strict order: connect,
 * paint the root, then start window manager, compositor and tray, each waited for through the
 * selection it takes; the first failure is kept as text in the shared error string and ends the
 * sequence. Every query and picture then goes over the one xcb connection, so the error must be
 * found empty before anything else is called. Clicks alone open a connection of their own. The
 * colour functions at the end need no session and measure the pictures it returns.
 */
#include "tests/ui/screen/DesktopSession.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace tandrel::testing {

namespace {

using namespace std::chrono_literals;

// xcb hands out replies from malloc, so they are released with free and not delete. A failed
// request gives a null pointer, which callers test before reading.
template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
XcbReply<Reply> reply(Reply* value)
{
    return XcbReply<Reply>(value, &std::free);
}

xcb_atom_t internXcbAtom(xcb_connection_t* connection, const std::string& name)
{
    // The 0 asks the server to create a name it does not know yet, so a selection can be looked up
    // before the program that takes it has started.
    const auto atom = reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t xcbSelectionOwner(xcb_connection_t* connection, const std::string& selection)
{
    const auto owner = reply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, internXcbAtom(connection, selection)), nullptr));
    // A failed query reads the same as no owner, so launch() simply keeps polling.
    return owner ? owner->owner : xcb_window_t(XCB_NONE);
}

double linearChannel(int value)
{
    const double channel = value / 255.0;
    // Undoes the sRGB curve: 10 gives 0.0392 and takes the straight part near black (about
    // 0.0030), while 11 gives 0.0431 and takes the power.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relativeLuminance(QRgb colour)
{
    // The weights sum to 1, so the result runs from 0 for black to 1 for white; alpha plays no
    // part.
    return 0.2126 * linearChannel(qRed(colour)) + 0.7152 * linearChannel(qGreen(colour))
        + 0.0722 * linearChannel(qBlue(colour));
}

} // namespace

DesktopSession::DesktopSession(QRgb panel, const std::filesystem::path& home) : xvfb_("1280x800x24"), panel_(panel)
{
    if (!xvfb_.skipReason().empty()) {
        error_ = xvfb_.skipReason();
        return;
    }
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the destructor disconnects in both cases.
    connection_ = xcb_connect(display().c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        error_ = "no connection to " + display();
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    paintDesktop();

    // env takes its assignments before the command. These four entries put the program's name at
    // index 4, where launch() reads it; adding a variable here means changing that index.
    const std::vector<std::string> environment {"/usr/bin/env", "DISPLAY=" + display(), "HOME=" + home.string(),
                                                "XDG_CONFIG_HOME=" + (home / "config").string()};
    const auto with = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), environment.begin(), environment.end());
        return argv;
    };
    if (!launch(with({"openbox", "--sm-disable"}), "WM_S0"))
        return;
    // Fading is off by default; xrender is picom's only backend without a GPU.
    if (!launch(with({"picom", "--config", "/dev/null", "--backend", "xrender"}), "_NET_WM_CM_S0"))
        return;
    // The panel: trayer's pseudo-transparency tinted fully with the panel's colour.
    char tint[16];
    // The alpha byte is masked off: 0xff202020 becomes "0x202020", eight characters and the
    // terminator.
    std::snprintf(tint, sizeof tint, "0x%06x", unsigned(panel & 0xffffff));
    launch(with({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                 "--transparent", "true", "--alpha", "0", "--tint", tint, "--SetDockType", "true"}),
           "_NET_SYSTEM_TRAY_S0");
}

DesktopSession::~DesktopSession()
{
    // The programs end before the server that they draw on.
    while (!programs_.empty())
        programs_.pop_back();
    // Still null when Xvfb was skipped, since the constructor returned before connecting.
    if (connection_)
        xcb_disconnect(connection_);
}

bool DesktopSession::launch(std::vector<std::string> argv, const std::string& selection)
{
    // Copied before argv is moved into the process below, because the error messages need it
    // afterwards.
    const std::string name = argv[4];
    if (!findProgram(name)) {
        error_ = "no " + name + " on this machine (scripts/bootstrap installs it)";
        return false;
    }
    // Stored before it is checked, so a program that starts but never takes its selection is still
    // ended with the session.
    programs_.push_back(std::make_unique<TestProcess>(std::move(argv)));
    if (!programs_.back()->started()) {
        error_ = name + " did not start: " + programs_.back()->error();
        return false;
    }
    // Bounded far above the 0.1 to 0.4 s each takes on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (xcbSelectionOwner(connection_, selection) == XCB_NONE) {
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = name + " did not take " + selection;
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The root's background and the pixmap that compositors and trayer's transparency tile.
void DesktopSession::paintDesktop()
{
    // The pixmap is not freed here, unlike the graphics context: the root properties set below
    // publish its id, and other programs read it for as long as the session runs.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 24, pixmap, root_, 8, 8);
    const xcb_gcontext_t context = xcb_generate_id(connection_);
    const std::uint32_t foreground = kDesktop & 0xffffff;
    xcb_create_gc(connection_, context, pixmap, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t whole {0, 0, 8, 8};
    xcb_poly_fill_rectangle(connection_, pixmap, context, 1, &whole);
    xcb_free_gc(connection_, context);
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"})
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, internXcbAtom(connection_, name),
                            XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXMAP, &pixmap);
    // A new background pixmap does not repaint what is already on screen. Clearing does, and a
    // zero width and height reach to the window's far edges.
    xcb_clear_area(connection_, 0, root_, 0, 0, 0, 0);
    xcb_flush(connection_);
}

QSize DesktopSession::screenSize() const
{
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    return {screen->width_in_pixels, screen->height_in_pixels};
}

QImage DesktopSession::grab(const QRect& area) const
{
    // The server rejects a request that reaches outside the root, so the area is cut first: x -10
    // with width 100 becomes x 0 with width 90. The picture can thus be smaller than asked, and
    // its origin is that of the cut area.
    const QRect clipped = area & QRect(QPoint(0, 0), screenSize());
    if (clipped.isEmpty())
        return {};
    const auto image = reply(xcb_get_image_reply(connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(clipped.x()), std::int16_t(clipped.y()),
                      std::uint16_t(clipped.width()), std::uint16_t(clipped.height()), ~0u),
        nullptr));
    if (!image || image->depth != 24)
        return {};
    // Depth 24 travels as 32 bits a pixel, blue first: Qt's RGB32 on this little-endian machine.
    const int stride = xcb_get_image_data_length(image.get()) / clipped.height();
    QImage wrapped(xcb_get_image_data(image.get()), clipped.width(), clipped.height(), stride, QImage::Format_RGB32);
    // The wrapped image only borrows the reply's buffer, which is freed on return; the deep copy
    // is what outlives it.
    return wrapped.copy();
}

namespace {

// A window the compositor shows before its program has drawn into it lets the desktop through
// (seen on a loaded machine: a whole settings page in the desktop's colour for over 0.4 s).
bool letsTheDesktopThrough(const QImage& image)
{
    int desktop = 0;
    int sampled = 0;
    for (int y = 0; y < image.height(); y += 4) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 4, ++sampled)
            desktop += (line[x] & 0xffffff) == (DesktopSession::kDesktop & 0xffffff);
    }
    // True above a quarter of the samples, not half. A 400x300 picture gives 100 by 75 samples, so
    // 1876 of 7500 in the desktop's colour are enough.
    return desktop * 4 > sampled;
}

} // namespace

std::optional<QImage> DesktopSession::grabSettled(const std::function<std::optional<QRect>()>& area,
                                                  const std::function<bool(const QImage&)>& ready,
                                                  std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QImage last;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked anew each round, so a window that moves or appears late is followed; no area
        // counts as a picture not ready.
        const auto rect = area();
        QImage current = rect ? grab(*rect) : QImage();
        const auto now = std::chrono::steady_clock::now();
        // Any of these restarts the quiet period. The null test comes first, so `ready` is never
        // handed an empty picture, and the first picture always differs from the null one, so at
        // least two grabs are needed.
        if (current.isNull() || current != last || letsTheDesktopThrough(current) || (ready && !ready(current))) {
            last = current;
            since = now;
        } else if (now - since >= quiet) {
            return last;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string DesktopSession::windowClass(xcb_window_t window) const
{
    const auto property = reply(xcb_get_property_reply(connection_,
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!property)
        return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(property.get())),
                     std::size_t(xcb_get_property_value_length(property.get())));
    // WM_CLASS holds two strings, each ended by a NUL. As "name class " they can be searched in
    // one go for either.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::optional<QRect> DesktopSession::mappedFrame(xcb_window_t window, bool* overrideRedirect) const
{
    const auto attributes =
        reply(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    const auto geometry = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    const auto origin = reply(xcb_translate_coordinates_reply(connection_,
        xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    // A window can vanish between the three requests, and any missing reply then counts as not
    // mapped. Viewable also requires every ancestor to be mapped.
    if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    if (overrideRedirect)
        *overrideRedirect = attributes->override_redirect;
    // The geometry's own position is relative to the parent, which for a managed window is the
    // window manager's frame, so the corner comes from the translation to the root.
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

std::vector<DesktopSession::Window> DesktopSession::programWindows(const std::string& classPart) const
{
    std::vector<xcb_window_t> candidates;
    const auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (tree) {
        const auto* children = xcb_query_tree_children(tree.get());
        candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    // The root's children miss windows that the window manager has put inside its frames; its
    // client list supplies those. They come after the direct children in the result.
    const auto clients = reply(xcb_get_property_reply(connection_,
        xcb_get_property(connection_, 0, root_, internXcbAtom(connection_, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024),
        nullptr));
    if (clients) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
        // The length is in bytes and each id takes 4, so 12 bytes are three windows.
        candidates.insert(candidates.end(), windows, windows + xcb_get_property_value_length(clients.get()) / 4);
    }
    std::vector<Window> found;
    for (const xcb_window_t window : candidates) {
        if (windowClass(window).find(classPart) == std::string::npos)
            continue;
        bool overrideRedirect = false;
        if (const auto frame = mappedFrame(window, &overrideRedirect))
            found.push_back({window, *frame, overrideRedirect});
    }
    return found;
}

std::optional<QRect> DesktopSession::trayPanel() const
{
    for (const auto& window : programWindows("trayer"))
        return window.frame;
    return std::nullopt;
}

bool DesktopSession::click(const QPoint& at)
{
    Display* display = XOpenDisplay(this->display().c_str());
    if (!display)
        return false;
    // The button event carries no position and lands where the pointer is, so the motion must come
    // first.
    XTestFakeMotionEvent(display, 0, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // Waits until the server has processed the events before the connection closes. The program's
    // reaction comes later, and callers must wait for it.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

void DesktopSession::resize(xcb_window_t window, const QSize& size)
{
    // Values follow the order of the mask's bits, width before height. The call returns before the
    // size changes, so callers poll the window's frame.
    const std::uint32_t values[] = {std::uint32_t(size.width()), std::uint32_t(size.height())};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(connection_);
}

double contrastRatio(QRgb first, QRgb second)
{
    // By value: std::minmax of two temporaries hands back references to them.
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // The lighter colour goes on top, so argument order does not matter: white and black give 1.05
    // / 0.05 = 21, equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

InkOnBackground inkOnBackground(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    InkOnBackground result;
    if (counts.empty())
        return result;
    // On a tie the lower colour value wins, as the map is ordered by colour and the first maximum
    // is kept.
    result.background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
    })->first;
    // Starting from the background gives a contrast of 1, so a picture of one colour reports that
    // colour as its ink too.
    result.ink = result.background;
    result.commonest = result.background;
    int commonest = 0;
    for (const auto& [colour, count] : counts) {
        // contrast() reads the ink chosen so far, so the bar rises with each better colour. A
        // single pixel is enough to become the ink, however rare it is.
        if (contrastRatio(colour, result.background) > result.contrast())
            result.ink = colour;
        if (colour != result.background && count > commonest) {
            commonest = count;
            result.commonest = colour;
        }
    }
    return result;
}

std::string colourName(QRgb colour)
{
    // Alpha is dropped: 0xff5a7a9a gives "#5a7a9a".
    return QColor(colour).name().toStdString();
}

} // namespace tandrel::testing
