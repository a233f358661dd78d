/*
 * Draws line panels and heat maps with cairo and writes the finished picture to an open descriptor
 * as PNG, SVG or PDF. A caller creates a Figure, adds a heading and panels in rectangles of its
 * own choosing, then calls write or save. Both panel methods first call axes, which draws ticks
 * and labels and returns the area left for data, and then map their values into that area. The
 * helpers share the figure's one cairo context, so colour, line width and dashes carry over from
 * step to step until something sets them again. write leaves committing the output to its caller,
 * while save commits it itself.
 */
#include "plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "errors.h"
#include "output_file.h"

namespace beamform {

namespace {

// Used by text and by the legend's width measurement in Figure::line; both must name the same font
// or the legend box won't fit its labels.
constexpr const char* kFont = "DejaVu Sans";
constexpr double kLevels = 20.0;  // colour steps of a heat map

// Perceptually even colour ramp from dark blue-violet to yellow.
constexpr std::array<Rgb, 9> kRamp = {{{0.267, 0.004, 0.329},
                                       {0.278, 0.173, 0.478},
                                       {0.231, 0.318, 0.545},
                                       {0.173, 0.443, 0.557},
                                       {0.129, 0.565, 0.553},
                                       {0.153, 0.678, 0.506},
                                       {0.361, 0.784, 0.388},
                                       {0.667, 0.863, 0.196},
                                       {0.992, 0.906, 0.145}}};

// Interpolates linearly between the two neighbouring entries. With nine entries u = 0.3 becomes
// 2.4, which is entry 2 plus 0.4 of the way to entry 3. The index stops at the last but one, so u
// = 1 gives entry 7 with f = 1, the last colour, without reading past the end.
Rgb ramp(double u) {
    u = std::clamp(u, 0.0, 1.0) * (kRamp.size() - 1);
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(u), kRamp.size() - 2);
    const double f = u - static_cast<double>(i);
    const Rgb& a = kRamp[i];
    const Rgb& b = kRamp[i + 1];
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

// Tick positions at a "nice" step (1, 2 or 5 times a power of ten), or at
// `fixed` when it is given.
std::vector<double> niceTicks(double lo, double hi, int target, double fixed = 0.0) {
    std::vector<double> ticks;
    // An empty or reversed range, or one with a NaN bound, gives no ticks; this also keeps the
    // logarithm below away from zero and negative spans.
    if (!(hi > lo)) return ticks;
    if (fixed > 0.0) {
        // Each tick is a whole multiple of the step, so rounding does not add up; -90 .. 90 at 30
        // runs k from -3 to 3. The 1e-9 tolerances keep ticks that fall on either end. They also
        // make ceil return negative zero for lo = 0, which would print as "-0", hence the test for
        // zero.
        for (double k = std::ceil(lo / fixed - 1e-9); k * fixed <= hi + fixed * 1e-9; k += 1.0)
            ticks.push_back(k * fixed == 0.0 ? 0.0 : k * fixed);
        return ticks;
    }
    // The smallest listed multiple of the power of ten that reaches the raw step wins, so target
    // is about the most intervals to expect. For -40 .. 0 with target 5, raw is 8 and mag is 1; 5
    // is too small, so the step is 10 and the ticks are -40, -30, -20, -10 and 0.
    const double raw = (hi - lo) / std::max(1, target);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // Here t is a running sum, so the end gets a small tolerance and a remnant of rounding near
    // zero is snapped to 0, which would otherwise be labelled "-0".
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

// The number of decimals comes from the tick step, not the value, so that all labels of an axis
// have the same precision: a step of 10 gives none, 0.5 gives one, 0.01 gives two. The 1e-9 keeps
// an exact power of ten from being rounded up to one decimal more.
std::string tickText(double v, double step) {
    char buf[32];
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Places the inked box of the string relative to (x, y): alignX 0, 0.5 or 1 puts its left edge,
// centre or right edge there, and alignY does the same for top, middle and bottom. It draws in the
// current colour, which the caller sets beforehand. The rotation is about (x, y) and is undone by
// the restore, but the font and size are set before the save and stay changed.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, double alignX,
          double alignY, bool bold = false, double angle = 0.0) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, -ext.width * alignX - ext.x_bearing, -ext.height * alignY - ext.y_bearing);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Frame, ticks, labels and title of a panel; returns the plot area.
Rect axes(cairo_t* cr, Rect where, const std::string& title, const std::string& xLabel,
          const std::string& yLabel, double xMin, double xMax, double yMin, double yMax,
          double rightMargin, double xStep = 0.0, double yStep = 0.0) {
    // Fixed margins hold the y labels on the left, the title above and the x labels below;
    // rightMargin leaves room for a colour bar. A 500 x 300 panel at the origin with a right
    // margin of 16 leaves an area of 422 x 228 at (62, 28).
    const Rect area{where.x + 62, where.y + 28, where.w - 62 - rightMargin, where.h - 28 - 44};
    text(cr, area.x + area.w / 2, where.y + 4, title, 13, 0.5, 0.0, true);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    const auto xt = niceTicks(xMin, xMax, 8, xStep);
    const auto yt = niceTicks(yMin, yMax, 6, yStep);
    // The label precision follows from the distance of the first two ticks; with fewer than two,
    // the labels are whole numbers.
    const double xs = xt.size() > 1 ? xt[1] - xt[0] : 1.0;
    const double ys = yt.size() > 1 ? yt[1] - yt[0] : 1.0;
    cairo_set_line_width(cr, 1.0);
    for (double t : xt) {
        const double px = area.x + (t - xMin) / (xMax - xMin) * area.w;
        cairo_move_to(cr, px, area.y + area.h);
        cairo_line_to(cr, px, area.y + area.h + 5);
        cairo_stroke(cr);
        text(cr, px, area.y + area.h + 8, tickText(t, xs), 10.5, 0.5, 0.0);
    }
    for (double t : yt) {
        // Cairo's y grows downwards, so values are measured up from the lower edge.
        const double py = area.y + area.h - (t - yMin) / (yMax - yMin) * area.h;
        cairo_move_to(cr, area.x - 5, py);
        cairo_line_to(cr, area.x, py);
        cairo_stroke(cr);
        text(cr, area.x - 8, py, tickText(t, ys), 10.5, 1.0, 0.5);
    }
    text(cr, area.x + area.w / 2, area.y + area.h + 26, xLabel, 11.5, 0.5, 0.0);
    text(cr, where.x + 14, area.y + area.h / 2, yLabel, 11.5, 0.5, 0.5, false,
         -std::numbers::pi / 2);
    return area;
}

// The half pixel centres the one-pixel line on a pixel row or column when the corner is at whole
// coordinates, so it is not smeared over two.
void frameRect(cairo_t* cr, Rect a) {
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, a.x + 0.5, a.y + 0.5, a.w, a.h);
    cairo_stroke(cr);
}

// The stream callback for all three file types; closure points to the descriptor. write may take
// fewer bytes than asked, so it loops until all are out. A return of 0 counts as a failure too, so
// the loop cannot spin, and cairo passes the error on to the status that Figure::write checks.
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
    const int fd = *static_cast<int*>(closure);
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

PlotType plotTypeFor(const std::string& path, const std::string& type) {
    constexpr std::pair<const char*, PlotType> kTypes[] = {
        {"png", PlotType::Png}, {"svg", PlotType::Svg}, {"pdf", PlotType::Pdf}};
    // The pointers returned refer to kTypes, a local array, so they are only good within this
    // call; the function returns a copy of the value.
    auto find = [&](const std::string& name) -> const PlotType* {
        for (const auto& [n, t] : kTypes)
            if (name == n) return &t;
        return nullptr;
    };
    std::string ext;
    // Only the last path component counts, so "out.d/plot" has no extension, and neither does
    // ".png", whose dot comes first. "plot.PNG" counts as png, whereas the type argument is
    // compared as given.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (path != "-" && dot != std::string::npos && dot != 0) ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const PlotType* named = ext.empty() ? nullptr : find(ext);
    // A given type wins over an extension that is not known, so "plot.dat" with svg is written as
    // SVG; only a known extension of another type is refused.
    if (!type.empty()) {
        const PlotType* chosen = find(type);
        if (!chosen) throw UserError("--type " + type + ": expected png, svg or pdf");
        if (named && *named != *chosen)
            throw UserError("--type " + type + " disagrees with " + path + ", the name of a ." +
                            ext + " file");
        return *chosen;
    }
    if (ext.empty()) return PlotType::Png;
    if (!named)
        throw UserError(path + ": unknown plot file type ." + ext +
                        "; the extension picks the type: .png, .svg, .pdf");
    return *named;
}

// The figure is drawn once onto a recording surface and replayed onto the
// surface of the type asked for, so raster and vector files show the same.
struct Figure::Impl {
    // Both are owned by the Figure and released in its destructor; its deleted copy operations
    // keep them from being released twice.
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int width = 0, height = 0;
};

Figure::Figure(int width, int height) : impl_(new Impl) {
    impl_->width = width;
    impl_->height = height;
    const cairo_rectangle_t extents{0, 0, static_cast<double>(width), static_cast<double>(height)};
    impl_->surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents);
    impl_->cr = cairo_create(impl_->surface);
    // A surface with colour but no alpha starts out black, so the background has to be painted
    // white before anything else is recorded.
    cairo_set_source_rgb(impl_->cr, 1, 1, 1);
    cairo_paint(impl_->cr);
}

Figure::~Figure() {
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
    delete impl_;
}

// Takes a fixed strip at the top, with the subtitle starting 32 units down; the panels' rectangles
// are not moved for it, so the caller has to leave the room.
void Figure::heading(const std::string& title, const std::string& subtitle) {
    cairo_t* cr = impl_->cr;
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    text(cr, impl_->width / 2.0, 10, title, 16, 0.5, 0.0, true);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    text(cr, impl_->width / 2.0, 32, subtitle, 11.5, 0.5, 0.0);
}

void Figure::line(const LinePanel& p, Rect where) {
    cairo_t* cr = impl_->cr;
    const Rect a = axes(cr, where, p.title, p.xLabel, p.yLabel, p.xMin, p.xMax, p.yMin, p.yMax, 16,
                        p.xTickStep);
    // Both mappings divide by the range, so xMax must exceed xMin and yMax must exceed yMin.
    auto px = [&](double x) { return a.x + (x - p.xMin) / (p.xMax - p.xMin) * a.w; };
    // Values beyond the y range are held to its edge, so a curve that leaves the range runs along
    // the frame. x is not held; what lies outside is cut by the clip below.
    auto py = [&](double y) {
        return a.y + a.h - (std::clamp(y, p.yMin, p.yMax) - p.yMin) / (p.yMax - p.yMin) * a.h;
    };
    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    // The bands are filled first so that grid, markers and curves lie on top. Each is at least one
    // unit wide, so a very short range stays visible.
    setColour(cr, p.shadeColour);
    for (const auto& [x0, x1] : p.shaded) {
        cairo_rectangle(cr, px(x0), a.y, std::max(1.0, px(x1) - px(x0)), a.h);
    }
    cairo_fill(cr);
    // Light grid on the y ticks.
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_set_line_width(cr, 0.8);
    // The same range and target as axes uses for its y ticks, so the grid lines meet the labelled
    // ticks.
    for (double t : niceTicks(p.yMin, p.yMax, 6)) {
        cairo_move_to(cr, a.x, std::round(py(t)) + 0.5);
        cairo_line_to(cr, a.x + a.w, std::round(py(t)) + 0.5);
    }
    cairo_stroke(cr);
    for (const Marker& m : p.markers) {
        setColour(cr, m.colour);
        const double dash[] = {5.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.2);
        cairo_move_to(cr, px(m.x), a.y);
        cairo_line_to(cr, px(m.x), a.y + a.h);
        cairo_stroke(cr);
        // The dash pattern would otherwise carry over to the next marker's neighbours, the solid
        // curves.
        cairo_set_dash(cr, nullptr, 0, 0);
        text(cr, px(m.x) + 4, a.y + 4, m.label, 10, 0.0, 0.0);
    }
    for (const Series& s : p.series) {
        setColour(cr, s.colour);
        cairo_set_line_width(cr, s.width);
        if (s.dashed) {
            const double dash[] = {6.0, 3.0};
            cairo_set_dash(cr, dash, 2, 0);
        }
        // Says whether the next point joins the one before. A value that is not finite lifts the
        // pen, so the curve has a gap there, and a single finite point between two gaps draws
        // nothing.
        bool pen = false;
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            if (!std::isfinite(s.y[i])) {
                pen = false;
                continue;
            }
            if (pen)
                cairo_line_to(cr, px(s.x[i]), py(s.y[i]));
            else
                cairo_move_to(cr, px(s.x[i]), py(s.y[i]));
            pen = true;
        }
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    // The clip ends here, so the frame is stroked at full width over the ends of the curves.
    cairo_restore(cr);
    frameRect(cr, a);

    // Legend, top right inside the plot.
    std::vector<std::pair<std::string, Rgb>> entries;
    for (const Series& s : p.series)
        if (!s.label.empty()) entries.emplace_back(s.label, s.colour);
    if (!p.shadeLabel.empty()) entries.emplace_back(p.shadeLabel, p.shadeColour);
    if (!entries.empty()) {
        // The font and size have to match those of the text calls below, since the box takes its
        // width from this measurement.
        cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 10.5);
        double w = 0;
        for (const auto& e : entries) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, e.first.c_str(), &ext);
            w = std::max(w, ext.x_advance);
        }
        // The 38 units hold a margin of 6, a sample of 22, a gap of 5 and 5 at the right. Three
        // entries give a height of 54, with rows centred 11, 27 and 43 below the top.
        const double boxW = w + 38, boxH = 16.0 * static_cast<double>(entries.size()) + 6;
        const double bx = a.x + a.w - boxW - 6, by = a.y + 6;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        cairo_rectangle(cr, bx, by, boxW, boxH);
        cairo_fill(cr);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double y = by + 11 + 16.0 * static_cast<double>(i);
            setColour(cr, entries[i].second);
            // The shaded range is shown as a filled box, as it looks in the plot, and the curves
            // as a short line.
            if (entries[i].first == p.shadeLabel && !p.shadeLabel.empty()) {
                cairo_rectangle(cr, bx + 6, y - 5, 22, 10);
                cairo_fill(cr);
            } else {
                cairo_set_line_width(cr, 2.5);
                cairo_move_to(cr, bx + 6, y);
                cairo_line_to(cr, bx + 28, y);
                cairo_stroke(cr);
            }
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            text(cr, bx + 33, y, entries[i].first, 10.5, 0.0, 0.5);
        }
    }
}

void Figure::heat(const HeatPanel& p, Rect where) {
    cairo_t* cr = impl_->cr;
    const Rect a = axes(cr, where, p.title, p.xLabel, p.yLabel, p.xMin, p.xMax, p.yMin, p.yMax, 78,
                        p.xTickStep, p.yTickStep);
    if (p.cols > 0 && p.rows > 0) {
        // Drawn pixel by pixel: values interpolated bilinearly between the
        // cells, then held to whole steps of 1/20 of the range, so that the
        // picture reads like contours and compresses well.
        const int w = static_cast<int>(a.w), h = static_cast<int>(a.h);
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        // Cairo wants a flush before its pixels are written directly and a mark_dirty afterwards.
        cairo_surface_flush(img);
        unsigned char* data = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        // The values lie row after row, so p.values must hold rows * cols entries.
        auto value = [&](int r, int c) {
            return p.values[static_cast<std::size_t>(r) * static_cast<std::size_t>(p.cols) +
                            static_cast<std::size_t>(c)];
        };
        for (int y = 0; y < h; ++y) {
            // Picture rows count from the top and data rows from yMin at the bottom, hence the
            // reversal. The outer cells' centres lie on the edges of the area, so there are rows -
            // 1 steps across it.
            const double fr = (1.0 - (y + 0.5) / h) * (p.rows - 1);
            const int r0 = std::min(static_cast<int>(fr), std::max(0, p.rows - 2));
            const int r1 = std::min(r0 + 1, p.rows - 1);
            const double tr = fr - r0;
            auto* row =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < w; ++x) {
                // With 5 columns on 100 pixels, x = 30 gives 1.22: column 1 with weight 0.78 and
                // column 2 with 0.22. With a single column c0 and c1 are both 0, so no index
                // leaves the data.
                const double fc = (x + 0.5) / w * (p.cols - 1);
                const int c0 = std::min(static_cast<int>(fc), std::max(0, p.cols - 2));
                const int c1 = std::min(c0 + 1, p.cols - 1);
                const double tc = fc - c0;
                const double v = (1 - tr) * ((1 - tc) * value(r0, c0) + tc * value(r0, c1)) +
                                 tr * ((1 - tc) * value(r1, c0) + tc * value(r1, c1));
                // Rounds down to a step: on a scale of -40 .. 0 a step is 2 dB, and -13 gives 13.5
                // steps, drawn as 13, the colour of -14. Values beyond the scale take the colours
                // of its ends.
                const double u =
                    std::floor(std::clamp((v - p.vMin) / (p.vMax - p.vMin), 0.0, 1.0) * kLevels) /
                    kLevels;
                const Rgb col = ramp(u);
                // An RGB24 pixel is one 32-bit number with red in bits 16 to 23, green below it
                // and blue lowest; adding 0.5 rounds to the nearest level.
                row[x] = (static_cast<std::uint32_t>(col.r * 255 + 0.5) << 16) |
                         (static_cast<std::uint32_t>(col.g * 255 + 0.5) << 8) |
                         static_cast<std::uint32_t>(col.b * 255 + 0.5);
            }
        }
        cairo_surface_mark_dirty(img);
        cairo_set_source_surface(cr, img, a.x, a.y);
        cairo_paint(cr);
        cairo_surface_destroy(img);
    }
    auto px = [&](double x) { return a.x + (x - p.xMin) / (p.xMax - p.xMin) * a.w; };
    for (const Marker& m : p.markers) {
        setColour(cr, m.colour);
        const double dash[] = {5.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.4);
        cairo_move_to(cr, px(m.x), a.y);
        cairo_line_to(cr, px(m.x), a.y + a.h);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        text(cr, px(m.x) + 4, a.y + 4, m.label, 10, 0.0, 0.0);
    }
    // Unlike in line, y is not held to the range; the clip cuts off curves that leave the map.
    auto py = [&](double y) { return a.y + a.h - (y - p.yMin) / (p.yMax - p.yMin) * a.h; };
    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_clip(cr);
    for (const Series& s : p.series) {
        // A dark outline under the colour, as for the point marks.
        for (const auto& [colour, width] :
             {std::pair{Rgb{0.1, 0.1, 0.1}, s.width + 1.8}, {s.colour, s.width}}) {
            setColour(cr, colour);
            cairo_set_line_width(cr, width);
            bool open = false;
            for (std::size_t k = 0; k < s.x.size() && k < s.y.size(); ++k) {
                if (!std::isfinite(s.y[k])) {
                    open = false;
                    continue;
                }
                if (open)
                    cairo_line_to(cr, px(s.x[k]), py(s.y[k]));
                else
                    cairo_move_to(cr, px(s.x[k]), py(s.y[k]));
                open = true;
            }
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
    // Drawn after the clip is lifted, so a ring or label at the edge of the map is shown whole.
    for (const PointMarker& m : p.points) {
        const double x = px(m.x), y = py(m.y);
        // A dark outline under the colour, so the mark reads on any level.
        for (const auto& [colour, width] : {std::pair{Rgb{0.1, 0.1, 0.1}, 3.2}, {m.colour, 1.4}}) {
            setColour(cr, colour);
            cairo_set_line_width(cr, width);
            // A label drawn before leaves a current point behind, and the arc would be joined to
            // it by a line without a new sub-path.
            cairo_new_sub_path(cr);
            cairo_arc(cr, x, y, 6.0, 0.0, 2.0 * std::numbers::pi);
            cairo_move_to(cr, x - 9.0, y);
            cairo_line_to(cr, x + 9.0, y);
            cairo_move_to(cr, x, y - 9.0);
            cairo_line_to(cr, x, y + 9.0);
            cairo_stroke(cr);
        }
        if (!m.label.empty()) {
            // Within 80 units of the right edge the label goes to the left of the mark, where it
            // does not run into the colour bar.
            const bool left = x > a.x + a.w - 80;
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            // A dark copy shifted by one unit lies under the coloured label, so it can be read on
            // bright colours.
            text(cr, left ? x - 11 : x + 11, y - 11, m.label, 10.5, left ? 1.0 : 0.0, 0.5);
            setColour(cr, m.colour);
            text(cr, left ? x - 12 : x + 10, y - 12, m.label, 10.5, left ? 1.0 : 0.0, 0.5);
        }
    }
    frameRect(cr, a);

    // Colour bar.
    const Rect bar{a.x + a.w + 14, a.y, 16, a.h};
    // Goes down from vMax at the top, with the same rounding to steps as the map, so a colour on
    // the map is found again on the bar.
    for (int i = 0; i < static_cast<int>(bar.h); ++i) {
        setColour(cr, ramp(std::floor((1.0 - i / bar.h) * kLevels) / kLevels));
        cairo_rectangle(cr, bar.x, bar.y + i, bar.w, 1.0);
        cairo_fill(cr);
    }
    frameRect(cr, bar);
    const auto vt = niceTicks(p.vMin, p.vMax, 5);
    const double vs = vt.size() > 1 ? vt[1] - vt[0] : 1.0;
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    for (double t : vt) {
        const double y = bar.y + bar.h - (t - p.vMin) / (p.vMax - p.vMin) * bar.h;
        text(cr, bar.x + bar.w + 4, y, tickText(t, vs), 10, 0.0, 0.5);
    }
    text(cr, bar.x + bar.w / 2, bar.y - 6, p.unit, 10.5, 0.5, 1.0);
}

// Can throw after part of the data has been written; since nothing is committed here, the caller
// decides what becomes of the output. fd is a local whose address cairo keeps for the stream, so
// the target has to be finished before this returns.
void Figure::write(OutputFile& out, PlotType type) {
    int fd = out.fd();
    cairo_surface_flush(impl_->surface);
    const double w = impl_->width, h = impl_->height;
    cairo_surface_t* target = nullptr;
    switch (type) {
        case PlotType::Png:
            target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, impl_->width, impl_->height);
            break;
        case PlotType::Svg:
            target = cairo_svg_surface_create_for_stream(writeToFd, &fd, w, h);
            break;
        case PlotType::Pdf:
            target = cairo_pdf_surface_create_for_stream(writeToFd, &fd, w, h);
            break;
    }
    cairo_t* cr = cairo_create(target);
    // Painting the recording replays its drawing commands, so text and lines stay vector shapes in
    // SVG and PDF, apart from the heat map's pixels.
    cairo_set_source_surface(cr, impl_->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (type == PlotType::Png) {
        status = cairo_surface_write_to_png_stream(target, writeToFd, &fd);
    } else {
        // The vector surfaces write as they finish.
        cairo_surface_finish(target);
        // Read after finishing, when write errors have been noted on the surface, and before the
        // surface is destroyed; the throw comes last so that nothing leaks.
        status = cairo_surface_status(target);
    }
    cairo_surface_destroy(target);
    if (status != CAIRO_STATUS_SUCCESS)
        throw UserError("cannot write " + out.name() + ": " + cairo_status_to_string(status));
}

void Figure::save(const std::string& path) {
    // The type is settled before the output is opened, so a name with an unknown extension throws
    // without touching a file.
    const PlotType type = plotTypeFor(path, "");
    OutputFile out(path);
    write(out, type);
    out.commit();
}

}  // namespace beamform
