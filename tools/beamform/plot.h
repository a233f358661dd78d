// Plots drawn with cairo and written as PNG, SVG or PDF: line panels (with
// shaded x ranges and legends) and heat-map panels with a colour bar.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct _cairo;

namespace beamform {

class OutputFile;

enum class PlotType { Png, Svg, Pdf };

// The type of a plot file: `type` (png, svg, pdf) when given, else the
// extension of the name, else PNG (as for "-"). Throws UserError naming the
// supported ones for an unknown type or extension, and when the two disagree.
PlotType plotTypeFor(const std::string& path, const std::string& type);

struct Rgb {
    double r = 0, g = 0, b = 0;
};

struct Series {
    std::vector<double> x, y;
    Rgb colour;
    std::string label;
    double width = 1.5;
    bool dashed = false;
};

struct Marker {
    double x = 0;
    std::string label;
    Rgb colour;
};

struct LinePanel {
    std::string title, xLabel, yLabel;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    double xTickStep = 0;  // 0: a "nice" step of its own
    std::vector<Series> series;
    std::vector<std::pair<double, double>> shaded;  // x ranges drawn as a light band
    Rgb shadeColour{0.85, 0.92, 1.0};
    std::string shadeLabel;
    std::vector<Marker> markers;  // vertical dashed lines
};

// A point in a heat panel: a ring with a cross, and its label beside it.
struct PointMarker {
    double x = 0, y = 0;
    std::string label;
    Rgb colour;
};

struct HeatPanel {
    std::string title, xLabel, yLabel, unit;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    double xTickStep = 0, yTickStep = 0;  // 0: a "nice" step of its own
    int cols = 0, rows = 0;
    std::vector<double> values;  // rows x cols, row 0 at yMin, column 0 at xMin
    double vMin = -40, vMax = 0;
    std::vector<Marker> markers;  // vertical dashed lines
    std::vector<PointMarker> points;
    // Lines over the map in its own coordinates; a y that is not a number
    // leaves a gap.
    std::vector<Series> series;
};

struct Rect {
    double x, y, w, h;
};

class Figure {
public:
    Figure(int width, int height);
    ~Figure();
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    void heading(const std::string& title, const std::string& subtitle);
    void line(const LinePanel& panel, Rect where);
    void heat(const HeatPanel& panel, Rect where);
    // Writes the figure into `out` (not committed); throws UserError on failure.
    void write(OutputFile& out, PlotType type);
    // Written through a temporary and renamed, in the type its name asks for.
    void save(const std::string& path);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace beamform
