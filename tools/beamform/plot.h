// Plots drawn with cairo and written as PNG: line panels (with shaded x
// ranges and legends) and heat-map panels with a colour bar.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct _cairo;

namespace beamform {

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
    std::vector<Series> series;
    std::vector<std::pair<double, double>> shaded;  // x ranges drawn as a light band
    Rgb shadeColour{0.85, 0.92, 1.0};
    std::string shadeLabel;
    std::vector<Marker> markers;  // vertical dashed lines
};

struct HeatPanel {
    std::string title, xLabel, yLabel, unit;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    int cols = 0, rows = 0;
    std::vector<double> values;  // rows x cols, row 0 at yMin, column 0 at xMin
    double vMin = -40, vMax = 0;
    std::vector<Marker> markers;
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
    // Written through a temporary and renamed; throws UserError on failure.
    void save(const std::string& path);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace beamform
