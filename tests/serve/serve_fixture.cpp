/*
 * Makes test images, carries them through PAM and PNG, and runs `qdx serve` as a child process. A
 * pattern goes out as PAM for the tool to read; what comes back is decoded into the same
 * interleaved form and compared sample by sample. A malformed PAM throws, while a PNG that does
 * not decode becomes an empty image that fails on its shape. The server is forked and polled until
 * it prints its port, so callers check started() before they use it, and stop() both ends and
 * reaps the child.
 */
#include "serve_fixture.h"

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

Image patternImage(int32_t width, int32_t height, int32_t channels) {
  Image image{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Five values are made, so channels may be 1 to 5. The max with 1 keeps an image one pixel
      // wide or high from dividing by zero. The casts wrap modulo 256: at x = 100, y = 0 the third
      // is 700 - 512 = 188.
      const uint8_t values[5] = {static_cast<uint8_t>(x * 255 / std::max(1, width - 1)),
                                 static_cast<uint8_t>(y * 255 / std::max(1, height - 1)),
                                 static_cast<uint8_t>((x + 2 * y) * 7),
                                 static_cast<uint8_t>(((x / 16 + y / 16) & 1) ? 230 : 40),
                                 static_cast<uint8_t>(255 - (x ^ y))};
      for (int32_t c = 0; c < channels; ++c) image.pixels[(size_t(y) * width + x) * channels + c] = values[c];
    }
  }
  return image;
}

void writePam(const std::string& path, const Image& image, const std::string& tupleType) {
  std::ostringstream header;
  header << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH " << image.channels
         << "\nMAXVAL 255\nTUPLTYPE " << tupleType << "\nENDHDR\n";
  std::string text = header.str();
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
  writeBytes(path, bytes);
}

Image readPam(const std::string& path) {
  std::string bytes = fileText(path);
  size_t end = bytes.find("ENDHDR\n");
  if (bytes.compare(0, 3, "P7\n") != 0 || end == std::string::npos) throw std::runtime_error("not a PAM: " + path);
  std::istringstream header(bytes.substr(3, end - 3));
  Image image;
  // Keys and values are read in pairs; MAXVAL and TUPLTYPE are passed over, so the depth alone
  // decides the channels.
  for (std::string key, value; header >> key >> value;) {
    if (key == "WIDTH") image.width = std::stoi(value);
    if (key == "HEIGHT") image.height = std::stoi(value);
    if (key == "DEPTH") image.channels = std::stoi(value);
  }
  // 7 is the length of ENDHDR with its newline. The first match was taken, so pixel bytes that
  // happen to spell it do no harm.
  image.pixels.assign(bytes.begin() + static_cast<long>(end + 7), bytes.end());
  if (image.pixels.size() != size_t(image.width) * image.height * image.channels) {
    throw std::runtime_error("a PAM of the wrong length: " + path);
  }
  return image;
}

namespace {

struct PngSource {
  const std::string* bytes;
  size_t at;
};

void readFromString(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error jumps back to the setjmp in decodePng and does not return, so the copy below never
  // reads past the end.
  if (source->at + length > source->bytes->size()) png_error(png, "PNG ends early");
  std::copy_n(source->bytes->data() + source->at, length, data);
  source->at += length;
}

}  // namespace

Image decodePng(const std::string& bytes) {
  Image image;
  PngSource source{&bytes, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Declared before setjmp, so that it outlives a jump and is freed on either way out.
  std::vector<png_bytep> rows;
  // The first pass gets 0 here; an error raised by libpng comes back with another value and lands
  // in the else branch.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &source, readFromString);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) != 8) png_error(png, "not 8 bits");
    image.width = static_cast<int32_t>(png_get_image_width(png, info));
    image.height = static_cast<int32_t>(png_get_image_height(png, info));
    image.channels = png_get_channels(png, info);
    image.pixels.resize(size_t(image.width) * image.height * image.channels);
    rows.resize(image.height);
    // The row pointers aim into the one pixel buffer, so they are taken after its resize, which
    // may move it.
    for (int32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + size_t(y) * image.width * image.channels;
    png_read_image(png, rows.data());
  } else {
    image = Image();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

ServerProcess::ServerProcess(const std::string& arguments) {
  static int count = 0;
  // The process id and the counter keep servers of parallel test programs, and several in one
  // program, out of each other's output files.
  std::string folder = freshFolder("server-" + std::to_string(getpid()) + "-" + std::to_string(++count));
  std::string outPath = folder + "/out";
  logPath_ = folder + "/err";
  pid_ = fork();
  if (pid_ == 0) {
    // exec replaces the shell by the server, so pid_ is the server's own and stop's SIGTERM
    // reaches it. Port 0 lets the system pick a free one.
    std::string command = "exec ./qdx serve " + arguments + " --port 0 >" + outPath + " 2>" + logPath_;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached when the shell could not be started. _exit leaves without the exit handlers and
    // buffered output copied from the parent.
    _exit(127);
  }
  // The URL line comes once the port is bound.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::string out = fileText(outPath);
    size_t colon = out.rfind(':');
    // The newline shows that the line is complete; without it a port half written could be read.
    // The last colon is the one before the port, past the one in http:.
    if (out.find('\n') != std::string::npos && colon != std::string::npos) {
      port_ = std::atoi(out.c_str() + colon + 1);
      break;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child ended early and has been reaped. Clearing the id keeps stop from signalling a
      // number that may since belong to another process.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

ServerProcess::~ServerProcess() { stop(); }

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // Up to 400 waits of 25 ms give the server ten seconds to end by itself before it is killed.
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

Image areaScaled(const Image& level, double x0, double y0, double width, double height, int32_t outWidth,
                 int32_t outHeight) {
  Image out{outWidth, outHeight, level.channels, {}};
  // Level pixels per output pixel: 500 into 300 is 1.67, and below 1 when scaling up.
  double sx = width / outWidth, sy = height / outHeight;
  for (int32_t j = 0; j < outHeight; ++j) {
    for (int32_t i = 0; i < outWidth; ++i) {
      double lx = x0 + i * sx, hx = lx + sx, ly = y0 + j * sy, hy = ly + sy, area = 0;
      std::vector<double> sum(level.channels, 0);
      for (int32_t y = int32_t(ly); y < std::min(std::ceil(hy), double(level.height)); ++y) {
        for (int32_t x = int32_t(lx); x < std::min(std::ceil(hx), double(level.width)); ++x) {
          // The overlap of the two squares. With a step of 1.67, output column 1 spans 1.67 to
          // 3.33 and takes a third of column 1, the whole of column 2 and a third of column 3.
          double a = (std::min(hx, x + 1.0) - std::max(lx, double(x))) * (std::min(hy, y + 1.0) - std::max(ly, double(y)));
          for (int32_t c = 0; c < level.channels; ++c) sum[c] += a * level.at(x, y)[c];
          area += a;
        }
      }
      // Dividing by the area really summed, not by sx * sy, keeps this a mean where the level's
      // edge cuts the span.
      for (double s : sum) out.pixels.push_back(static_cast<uint8_t>(std::lround(s / area)));
    }
  }
  return out;
}

int32_t worstDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 256;
  int32_t worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

std::string shapeText(const Image& image) {
  return std::to_string(image.width) + " x " + std::to_string(image.height) + " x " + std::to_string(image.channels);
}
