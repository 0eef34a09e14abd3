// A screenshot import (PNG file -> lossless WebP original + WebP thumbnail,
// both written atomically) beside `cwebp -lossless` with its default settings
// on the same PNG, in alternating pairs, on four varied 2880 x 1800
// screenshots drawn here: a code editor, a document page, a dashboard with
// gradients and charts, and a photograph-like wallpaper under a window. For
// each it prints the median times, the time ratio (ours / cwebp; goal at most
// 1.0) and the size ratio of the originals (ours / cwebp; goal at most 1.1).
// Needs cwebp on PATH (Debian's webp package).
// Run: build/bin/bench_webp_import [pairs [folder to keep the PNG files in]]
#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/image/image.hpp"
#include "modules/library/screenshot/import.hpp"
#include "temp_home.hpp"
#include "util/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2880, kHeight = 1800;

void text(cairo_t* cr, double x, double y, const std::string& markup, const char* font, double r, double g,
          double b, int wrap_width = -1) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  if (wrap_width > 0) pango_layout_set_width(layout, wrap_width * PANGO_SCALE);
  pango_layout_set_markup(layout, markup.c_str(), -1);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

const char* kWords[] = {"the",    "buffer", "returns", "request", "value",  "thread", "socket", "parse",
                        "commit", "scene",  "board",   "render",  "window", "panel",  "config", "result",
                        "error",  "async",  "token",   "stream",  "index",  "before", "after",  "while"};

std::string words(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// A dark code editor: file tree, tabs, numbered lines of coloured code.
void draw_editor(cairo_t* cr, std::mt19937& rng) {
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.16, 0.16, 0.19);
  cairo_rectangle(cr, 0, 0, 520, kHeight);
  cairo_fill(cr);
  for (int i = 0; i < 40; ++i)
    text(cr, 40 + (i % 4) * 24, 90 + i * 40, words(rng, 1) + ".cpp", "DejaVu Sans 15", 0.8, 0.8, 0.82);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.24);
  cairo_rectangle(cr, 520, 0, kWidth - 520, 70);
  cairo_fill(cr);
  for (int t = 0; t < 6; ++t) text(cr, 560 + t * 300, 20, words(rng, 1) + ".hpp", "DejaVu Sans 15", 0.9, 0.9, 0.9);
  const char* colours[] = {"#c586c0", "#569cd6", "#9cdcfe", "#ce9178", "#6a9955", "#dcdcaa", "#d4d4d4"};
  for (int line = 0; line < 50; ++line) {
    const double y = 90 + line * 34;
    text(cr, 540, y, std::to_string(line + 1), "DejaVu Sans Mono 14", 0.45, 0.45, 0.5);
    std::string markup;
    const int indent = static_cast<int>(rng() % 4);
    markup += std::string(static_cast<std::size_t>(indent * 2), ' ');
    for (int w = 0, n = 2 + static_cast<int>(rng() % 7); w < n; ++w)
      markup += std::string("<span foreground=\"") + colours[rng() % std::size(colours)] + "\">" + words(rng, 1) +
                (w % 3 == 2 ? "(" : " ") + "</span>";
    text(cr, 640, y, markup, "DejaVu Sans Mono 14", 0.85, 0.85, 0.85);
  }
}

// A light document page: headings, wrapped paragraphs, a grey figure box.
void draw_document(cairo_t* cr, std::mt19937& rng) {
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.96);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 440, 0, 2000, kHeight);
  cairo_fill(cr);
  double y = 60;
  for (int section = 0; section < 4; ++section) {
    text(cr, 520, y, "<b>" + words(rng, 4) + "</b>", "DejaVu Serif 28", 0.1, 0.1, 0.1);
    y += 80;
    for (int para = 0; para < 2; ++para) {
      text(cr, 520, y, words(rng, 90), "DejaVu Serif 16", 0.15, 0.15, 0.15, 1840);
      y += 170;
    }
    if (section == 1) {
      cairo_set_source_rgb(cr, 0.88, 0.9, 0.93);
      cairo_rectangle(cr, 520, y, 1840, 120);
      cairo_fill(cr);
      y += 150;
    }
  }
}

// A dashboard: gradient header, rounded cards with shadows, line charts.
void draw_dashboard(cairo_t* cr, std::mt19937& rng) {
  cairo_set_source_rgb(cr, 0.96, 0.97, 0.98);
  cairo_paint(cr);
  cairo_pattern_t* header = cairo_pattern_create_linear(0, 0, kWidth, 160);
  cairo_pattern_add_color_stop_rgb(header, 0, 0.2, 0.3, 0.8);
  cairo_pattern_add_color_stop_rgb(header, 1, 0.6, 0.2, 0.7);
  cairo_set_source(cr, header);
  cairo_rectangle(cr, 0, 0, kWidth, 160);
  cairo_fill(cr);
  cairo_pattern_destroy(header);
  text(cr, 60, 50, "<b>Overview</b>", "DejaVu Sans 30", 1, 1, 1);
  std::normal_distribution<double> step(0, 6);
  for (int card = 0; card < 6; ++card) {
    const double x = 60 + (card % 3) * 940, y = 220 + (card / 3) * 790;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
    rounded(cr, x + 6, y + 8, 880, 740, 24);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    rounded(cr, x, y, 880, 740, 24);
    cairo_fill(cr);
    text(cr, x + 40, y + 30, "<b>" + words(rng, 2) + "</b>", "DejaVu Sans 20", 0.2, 0.2, 0.25);
    text(cr, x + 40, y + 80, std::to_string(rng() % 100000), "DejaVu Sans 40", 0.1, 0.1, 0.15);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, y + 250, 0, y + 700);
    cairo_pattern_add_color_stop_rgba(fill, 0, 0.3, 0.5, 0.95, 0.45);
    cairo_pattern_add_color_stop_rgba(fill, 1, 0.3, 0.5, 0.95, 0.0);
    double v = 450;
    cairo_move_to(cr, x + 40, y + 700);
    for (int i = 0; i <= 80; ++i) {
      v = std::clamp(v + step(rng), 260.0, 680.0);
      cairo_line_to(cr, x + 40 + i * 10, y + v);
    }
    cairo_line_to(cr, x + 840, y + 700);
    cairo_close_path(cr);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_source_rgb(cr, 0.25, 0.45, 0.9);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
  }
}

// A photograph-like wallpaper (smooth colour fields, fine grain) under a
// translucent window with text.
void draw_photo(cairo_surface_t* surface, cairo_t* cr, std::mt19937& rng) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::normal_distribution<double> grain(0, 4);
  double phase[6];
  for (double& p : phase) p = std::uniform_real_distribution<double>(0, 6.28)(rng);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < kWidth; ++x) {
      const double u = x / double(kWidth), w = y / double(kHeight);
      const double hills = 0.5 + 0.25 * std::sin(6 * u + phase[0]) * std::cos(4 * w + phase[1]) +
                           0.15 * std::sin(17 * u * w + phase[2]);
      const double sky = w < 0.45 + 0.08 * std::sin(9 * u + phase[3]) ? 1.0 : 0.0;
      double r = sky ? 120 + 100 * w : 60 + 90 * hills, g = sky ? 170 + 60 * w : 90 + 110 * hills,
             b = sky ? 235 - 40 * w : 40 + 50 * std::sin(23 * u + phase[4]) * hills + 30;
      auto px = [&](double c) { return static_cast<std::uint32_t>(std::clamp(c + grain(rng), 0.0, 255.0)); };
      row[x] = 0xff000000u | (px(r) << 16) | (px(g) << 8) | px(b);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.12, 0.85);
  rounded(cr, 700, 400, 1500, 900, 20);
  cairo_fill(cr);
  for (int i = 0; i < 16; ++i) text(cr, 760, 460 + i * 50, words(rng, 12), "DejaVu Sans 17", 0.92, 0.92, 0.92);
}

struct Screenshot {
  std::string name;
  fs::path png;
};

std::vector<Screenshot> make_screenshots(const fs::path& dir) {
  std::vector<Screenshot> out;
  const char* names[] = {"editor", "document", "dashboard", "photo"};
  for (int i = 0; i < 4; ++i) {
    std::mt19937 rng(1000 + i);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(s);
    switch (i) {
      case 0: draw_editor(cr, rng); break;
      case 1: draw_document(cr, rng); break;
      case 2: draw_dashboard(cr, rng); break;
      default: draw_photo(s, cr, rng); break;
    }
    cairo_destroy(cr);
    const fs::path png = dir / (std::string(names[i]) + ".png");
    cairo_surface_write_to_png(s, png.c_str());
    cairo_surface_destroy(s);
    out.push_back({names[i], png});
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// `cwebp -lossless -quiet in -o out`: seconds, or a negative number on failure.
double run_cwebp(const fs::path& in, const fs::path& out) {
  std::string a0 = "cwebp", a1 = "-lossless", a2 = "-quiet", a3 = in.string(), a4 = "-o", a5 = out.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (util::spawnp(&pid, "cwebp", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = seconds_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// The import of a PNG file: read, decode, original and thumbnail written.
double run_ours(const fs::path& in, const fs::path& folder, std::uint32_t id) {
  const auto t0 = Clock::now();
  auto image = image::decode_sniffed(slurp(in));
  if (!image) return -1;
  auto written = screenshot::import::write_decoded_image(*image, folder, id);
  return written ? seconds_since(t0) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path root = bench::enter_temp_home();
  const auto shots = make_screenshots(argc > 2 ? fs::path(argv[2]) : root);
  const fs::path folder = root / "screenshots";
  fs::create_directories(folder);
  std::printf("%-10s %9s %9s %9s %9s %9s %7s %7s\n", "image", "png KB", "cwebp KB", "ours KB", "cwebp ms",
              "ours ms", "time", "size");
  std::vector<double> time_ratios, size_ratios;
  bool failed = false;
  for (const auto& shot : shots) {
    const fs::path peer_out = root / (shot.name + ".cwebp.webp");
    std::vector<double> peer_s, ours_s, ratios;
    for (int i = 0; i < pairs; ++i) {
      const double p = run_cwebp(shot.png, peer_out);
      const double o = run_ours(shot.png, folder, static_cast<std::uint32_t>(i + 1));
      if (p < 0 || o < 0) {
        failed = true;
        break;
      }
      peer_s.push_back(p);
      ours_s.push_back(o);
      ratios.push_back(o / p);
    }
    if (failed) break;
    const double peer_kb = static_cast<double>(fs::file_size(peer_out)) / 1024;
    const double ours_kb = static_cast<double>(fs::file_size(folder / "screenshot-1.webp")) / 1024;
    const double size_ratio = ours_kb / peer_kb;
    std::printf("%-10s %9.0f %9.0f %9.0f %9.1f %9.1f %7.3f %7.3f\n", shot.name.c_str(),
                static_cast<double>(fs::file_size(shot.png)) / 1024, peer_kb, ours_kb, median(peer_s) * 1000,
                median(ours_s) * 1000, median(ratios), size_ratio);
    time_ratios.push_back(median(ratios));
    size_ratios.push_back(size_ratio);
  }
  fs::remove_all(root);
  if (failed) {
    std::fprintf(stderr, "cwebp or the import failed (is Debian's webp package installed?)\n");
    return 1;
  }
  std::printf("worst time ratio ours/cwebp: %.3f\n", *std::max_element(time_ratios.begin(), time_ratios.end()));
  std::printf("worst size ratio ours/cwebp: %.3f\n", *std::max_element(size_ratios.begin(), size_ratios.end()));
  return 0;
}
