// Build-time tool: renders the light variant of the application mark (ui/icon.svg)
// into the default window icon, 32 x 32 RGBA, written as a C++ source.
//
// Only the drawing subset the mark uses is read: the paths "bg" and "star"
// (absolute M, L, H, V, C, Z; the star with translate/scale and a round-joined
// outline) and the circle "dot". The square fills the middle 26 x 26 pixels;
// the 3-pixel margin holds a faint shadow.
//
//   render_window_icon <icon.svg> <output.cpp>
//   render_window_icon <icon.svg> --raw <size> <output.rgba>   (preview)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Point {
  double x = 0, y = 0;
};
using Polygon = std::vector<Point>;

std::string element_with_id(const std::string& svg, const std::string& id) {
  std::size_t at = svg.find("id=\"" + id + "\"");
  if (at == std::string::npos) throw std::runtime_error("no element " + id);
  std::size_t start = svg.rfind('<', at);
  std::size_t end = svg.find('>', at);
  return svg.substr(start, end - start);
}

std::string attribute(const std::string& element, const std::string& name) {
  std::size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) throw std::runtime_error("no attribute " + name);
  at += name.size() + 3;
  return element.substr(at, element.find('"', at) - at);
}

// Flattens absolute path data into one closed polygon.
Polygon flatten_path(const std::string& data) {
  Polygon polygon;
  std::size_t i = 0;
  char command = 0;
  auto number = [&]() {
    while (i < data.size() && (data[i] == ' ' || data[i] == ',')) ++i;
    std::size_t used = 0;
    double value = std::stod(data.substr(i), &used);
    i += used;
    return value;
  };
  Point current;
  while (i < data.size()) {
    while (i < data.size() && (data[i] == ' ' || data[i] == ',')) ++i;
    if (i >= data.size()) break;
    if (std::isalpha(static_cast<unsigned char>(data[i]))) command = data[i++];
    switch (command) {
      case 'M':
      case 'L': current = {number(), 0}; current.y = number(); polygon.push_back(current); break;
      case 'H': current.x = number(); polygon.push_back(current); break;
      case 'V': current.y = number(); polygon.push_back(current); break;
      case 'C': {
        Point c1{number(), 0}; c1.y = number();
        Point c2{number(), 0}; c2.y = number();
        Point end{number(), 0}; end.y = number();
        for (int step = 1; step <= 48; ++step) {
          double t = step / 48.0, u = 1 - t;
          polygon.push_back({u * u * u * current.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * end.x,
                             u * u * u * current.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * end.y});
        }
        current = end;
        break;
      }
      case 'Z': break;
      default: throw std::runtime_error(std::string("unsupported path command ") + command);
    }
  }
  return polygon;
}

bool inside(const Polygon& polygon, Point p) {
  bool in = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point& a = polygon[i];
    const Point& b = polygon[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double distance_to_edges(const Polygon& polygon, Point p) {
  double best = 1e9;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point& a = polygon[j];
    const Point& b = polygon[i];
    double dx = b.x - a.x, dy = b.y - a.y;
    double length = dx * dx + dy * dy;
    double t = length > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
  }
  return best;
}

struct Mark {
  Polygon square;
  Polygon star;  // in its own unit frame
  double star_x = 0, star_y = 0, star_scale = 1, star_half_stroke = 0;
  double dot_x = 0, dot_y = 0, dot_r = 0;
};

Mark read_mark(const std::string& svg) {
  Mark mark;
  mark.square = flatten_path(attribute(element_with_id(svg, "bg"), "d"));
  const std::string star = element_with_id(svg, "star");
  mark.star = flatten_path(attribute(star, "d"));
  if (std::sscanf(attribute(star, "transform").c_str(), "translate(%lf %lf) scale(%lf)", &mark.star_x, &mark.star_y,
                  &mark.star_scale) != 3)
    throw std::runtime_error("unreadable star transform");
  mark.star_half_stroke = std::stod(attribute(star, "stroke-width")) / 2;
  const std::string dot = element_with_id(svg, "dot");
  mark.dot_x = std::stod(attribute(dot, "cx"));
  mark.dot_y = std::stod(attribute(dot, "cy"));
  mark.dot_r = std::stod(attribute(dot, "r"));
  return mark;
}

std::vector<std::uint8_t> render(const Mark& mark, int size) {
  const double margin = size * 3.0 / 32.0;
  const double scale = (size - 2 * margin) / 64.0;  // drawing units to pixels
  const int samples = 8;
  const double light[3] = {0xF6, 0xF7, 0xF5}, ink[3] = {0x11, 0x18, 0x27}, teal[3] = {0x14, 0xB8, 0xA6};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double sum[3] = {0, 0, 0};
      double covered = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          Point p{(px + (sx + 0.5) / samples - margin) / scale, (py + (sy + 0.5) / samples - margin) / scale};
          if (!inside(mark.square, p)) continue;
          const double* colour = light;
          Point unit{(p.x - mark.star_x) / mark.star_scale, (p.y - mark.star_y) / mark.star_scale};
          if (std::hypot(p.x - mark.dot_x, p.y - mark.dot_y) <= mark.dot_r) {
            colour = teal;
          } else if (inside(mark.star, unit) || distance_to_edges(mark.star, unit) <= mark.star_half_stroke) {
            colour = ink;
          }
          for (int c = 0; c < 3; ++c) sum[c] += colour[c];
          covered += 1;
        }
      }
      const double coverage = covered / (samples * samples);
      // Shadow below the square, fading over the margin: alpha 4 at the edge, 1 at the border.
      Point centre{(px + 0.5 - margin) / scale, (py + 0.5 - margin - size / 64.0) / scale};
      double distance = inside(mark.square, centre) ? 0 : distance_to_edges(mark.square, centre) * scale * 32.0 / size;
      const double shadow = std::clamp(std::round(4.0 - distance), 1.0, 4.0) / 255.0;
      const double alpha = coverage + shadow * (1 - coverage);
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::lround(covered ? sum[c] / covered * coverage / alpha : 0));
      out[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc != 3 && argc != 5) throw std::runtime_error("usage: render_window_icon <icon.svg> <output.cpp>");
    std::ifstream in(argv[1], std::ios::binary);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Mark mark = read_mark(svg);
    if (argc == 5) {
      const int size = std::stoi(argv[3]);
      const auto rgba = render(mark, size);
      std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), rgba.size());
      return 0;
    }
    const auto rgba = render(mark, 32);
    std::ostringstream source;
    source << "// Generated at build time from ui/icon.svg; do not edit.\n"
              "#include \"desktop/context/app_context.h\"\n\n"
              "namespace pelorin::desktop {\nnamespace {\nconstexpr std::uint8_t kIconPixels[32 * 32 * 4] = {";
    for (std::size_t i = 0; i < rgba.size(); ++i) source << (i % 16 == 0 ? "\n   " : "") << " " << int(rgba[i]) << ",";
    source << "\n};\n}  // namespace\n\nRgbaIcon default_window_icon() { return RgbaIcon{kIconPixels, 32, 32}; }\n\n"
              "}  // namespace pelorin::desktop\n";
    std::ofstream(argv[2], std::ios::binary) << source.str();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "render_window_icon: %s\n", error.what());
    return 1;
  }
}
