// Plots time ratios against the transform length as a PNG.
//
//   plot_ratios OUTPUT.png TITLE < table.csv
//
// The table: a header line "n,<series>,<series>,..." and one line per length
// with the ratios (empty or non-numeric cells are left out). The x axis is
// log2 n, the y axis the ratio; reference lines mark 1.0 (as fast as the
// anchor) and 2.0.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Series {
    std::string name;
    std::vector<std::pair<double, double>> points;  // (log2 n, ratio)
};

// An empty cell between commas stays as an empty string, so later columns keep their place:
// "32,,1.2" gives "32", "" and "1.2". A blank line gives no cells at all.
std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    return cells;
}

// The whole cell must be a number: in "1.5x" strtod stops at the x, so *end is not the terminator
// and the cell is refused. isfinite also turns away "nan" and "inf", which strtod accepts. value
// may be overwritten even when the result is false.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

// Pixels. The margins leave a plot of 560 by 370; the wide right one holds the legend.
constexpr double WIDTH = 820, HEIGHT = 480;
constexpr double LEFT = 70, RIGHT = 190, TOP = 50, BOTTOM = 60;

struct Colour {
    double r, g, b;
};
constexpr Colour COLOURS[] = {{0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17},
                              {1.00, 0.50, 0.05}, {0.58, 0.40, 0.74}};

}  // namespace

// Returns 2 for wrong usage and 1 for an unusable table or a failed write. The whole table is read
// before drawing, because the axis ranges depend on all points.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plot_ratios OUTPUT.png TITLE < table.csv\n");
        return 2;
    }
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::fprintf(stderr, "plot_ratios: empty table\n");
        return 1;
    }
    const std::vector<std::string> header = splitCsv(line);
    if (header.size() < 2) {
        std::fprintf(stderr, "plot_ratios: the header needs n and at least one series\n");
        return 1;
    }
    std::vector<Series> series;
    for (std::size_t i = 1; i < header.size(); ++i) series.push_back({header[i], {}});
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> cells = splitCsv(line);
        double n = 0;
        // n must be positive because its logarithm becomes the x coordinate.
        if (cells.empty() || !parseNumber(cells[0], n) || n <= 0) continue;
        // Column i belongs to series[i - 1], as column 0 is n. Short rows leave the later series
        // without a point, and cells beyond the header are ignored.
        for (std::size_t i = 1; i < cells.size() && i <= series.size(); ++i) {
            double ratio = 0;
            if (parseNumber(cells[i], ratio)) series[i - 1].points.push_back({std::log2(n), ratio});
        }
    }
    double xMin = 1e9, xMax = -1e9, yMax = 2.2;
    for (const Series& s : series) {
        for (const auto& [x, y] : s.points) {
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMax = std::max(yMax, y * 1.1);
        }
    }
    // Still the starting values, so no point was stored, even if there were rows.
    if (xMin > xMax) {
        std::fprintf(stderr, "plot_ratios: no data rows\n");
        return 1;
    }
    // With a single length the range would be zero and px would divide by it; widened, the point
    // sits on the left edge.
    if (xMin == xMax) xMax = xMin + 1;
    // Rounded up to a multiple of 0.5 so that the top grid line meets the frame: a largest ratio
    // of 2.6 gives 2.86 with its headroom, then 3.0.
    yMax = std::ceil(yMax * 2) / 2;

    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(WIDTH), static_cast<int>(HEIGHT));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    const double plotW = WIDTH - LEFT - RIGHT, plotH = HEIGHT - TOP - BOTTOM;
    auto px = [&](double x) { return LEFT + (x - xMin) / (xMax - xMin) * plotW; };
    // Cairo's y grows downwards, hence the subtraction: with yMax 2.5, ratio 1 lands at 50 + 370 -
    // 148 = 272.
    auto py = [&](double y) { return TOP + plotH - y / yMax * plotH; };

    // Grid and axes.
    cairo_set_font_size(cr, 12);
    cairo_set_line_width(cr, 1);
    for (double y = 0; y <= yMax + 1e-9; y += 0.5) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, LEFT, py(y));
        cairo_line_to(cr, LEFT + plotW, py(y));
        cairo_stroke(cr);
        char label[16];
        std::snprintf(label, sizeof label, "%.1f", y);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, LEFT - 36, py(y) + 4);
        cairo_show_text(cr, label);
    }
    // Grid lines fall on whole powers of two, labelled with the length itself: x = 10 reads 1024.
    for (double x = std::ceil(xMin); x <= xMax + 1e-9; x += 1) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, px(x), TOP);
        cairo_line_to(cr, px(x), TOP + plotH);
        cairo_stroke(cr);
        char label[16];
        std::snprintf(label, sizeof label, "%.0f", std::exp2(x));
        cairo_text_extents_t ext;
        cairo_text_extents(cr, label, &ext);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, px(x) - ext.width / 2, TOP + plotH + 18);
        cairo_show_text(cr, label);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, LEFT, TOP, plotW, plotH);
    cairo_stroke(cr);

    // Reference lines: as fast as the anchor, and twice its time.
    const double dash[] = {6, 4};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.5);
    for (const double ref : {1.0, 2.0}) {
        if (ref > yMax) continue;
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_move_to(cr, LEFT, py(ref));
        cairo_line_to(cr, LEFT + plotW, py(ref));
        cairo_stroke(cr);
    }
    // Back to solid lines, or the series would be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);

    // The series, with a legend on the right.
    cairo_set_line_width(cr, 2);
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Colours repeat from the sixth series on.
        const Colour c = COLOURS[i % (sizeof COLOURS / sizeof COLOURS[0])];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        const auto& pts = series[i].points;
        // Points are joined in table row order, without sorting; a skipped cell is bridged by a
        // straight line.
        for (std::size_t j = 0; j < pts.size(); ++j) {
            if (j == 0)
                cairo_move_to(cr, px(pts[j].first), py(pts[j].second));
            else
                cairo_line_to(cr, px(pts[j].first), py(pts[j].second));
        }
        // Stroking clears the path, so the first marker's arc is not joined to the curve; each
        // fill does the same for the next marker.
        cairo_stroke(cr);
        for (const auto& [x, y] : pts) {
            cairo_arc(cr, px(x), py(y), 3.5, 0, 2 * M_PI);
            cairo_fill(cr);
        }
        const double ly = TOP + 20 + 22 * static_cast<double>(i);
        cairo_move_to(cr, LEFT + plotW + 14, ly);
        cairo_line_to(cr, LEFT + plotW + 38, ly);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, LEFT + plotW + 44, ly + 4);
        cairo_show_text(cr, series[i].name.c_str());
    }

    cairo_set_font_size(cr, 15);
    cairo_move_to(cr, LEFT, TOP - 18);
    cairo_show_text(cr, argv[2]);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, LEFT + plotW / 2 - 120, HEIGHT - 16);
    cairo_show_text(cr, "real transform length n (points)");
    // The rotation applies only to the y axis title, which reads upwards from its starting point.
    cairo_save(cr);
    cairo_move_to(cr, 20, TOP + plotH / 2 + 90);
    cairo_rotate(cr, -M_PI / 2);
    cairo_show_text(cr, "time ratio (ours / FFTW)");
    cairo_restore(cr);

    cairo_destroy(cr);
    // An error already recorded on the surface, such as a failed creation, also comes back here.
    // The surface is released before the check, so both outcomes free it.
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "plot_ratios: cannot write %s: %s\n", argv[1],
                     cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
