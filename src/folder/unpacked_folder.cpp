#include "folder/unpacked_folder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "convert/bmp_writer.h"
#include "folder/file_hash.h"
#include "image/picture_layout.h"
#include "image/raw_image_layout.h"
#include "picture/png_writer.h"
#include "picture/shown_picture.h"
#include "platform/file.h"
#include "platform/signal_blocked_thread.h"
#include "report/messages.h"

namespace torvex::pack {

// PNG files coded on threads of their own: images go in, and come back coded, oldest first.
class PngCoders {
 public:
  struct Task {
    std::string name;
    PngImage image;
    std::vector<uint8_t> file;  // the PNG file once coded
    std::string error;          // or why it could not be
    bool taken = false;         // by a coder
    bool done = false;
  };

  PngCoders() = default;
  PngCoders(const PngCoders&) = delete;
  PngCoders& operator=(const PngCoders&) = delete;
  // Waits for the pictures being coded; those not begun are dropped.
  ~PngCoders() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& coder : coders_) coder.join();
  }

  // Starts up to `count` coders: false when not one could be started.
  bool start(int count) {
    try {
      for (int k = 0; k < count; ++k) coders_.push_back(startSignalBlockedThread([this] { code(); }));
    } catch (const std::exception&) {
      // As many coders as there are threads to be had.
    }
    return !coders_.empty();
  }
  int threads() const { return static_cast<int>(coders_.size()); }

  // False when there is no memory to queue it.
  bool add(const std::string& name, PngImage image) {
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t bytes = image.pixels.size();
      tasks_.push_back(Task{name, std::move(image), {}, {}, false, false});
      pixelBytes_ += bytes;
    } catch (const std::exception&) {
      return false;
    }
    work_.notify_one();
    return true;
  }
  // Pictures queued and not yet taken back, and their pixels' bytes while they wait to be coded.
  std::size_t queued() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }
  uint64_t queuedPixelBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pixelBytes_;
  }
  // The oldest picture once it is coded (waiting for that when `wait`); false when none is.
  bool takeOldest(bool wait, Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) finished_.wait(lock, [&] { return tasks_.empty() || tasks_.front().done; });
    if (tasks_.empty() || !tasks_.front().done) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
  }

 private:
  // One coder: the oldest picture no coder has taken, until stopped.
  void code() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Task* task = nullptr;
      work_.wait(lock, [&] {
        for (Task& waiting : tasks_) {
          if (!waiting.taken) {
            task = &waiting;
            break;
          }
        }
        return stopping_ || task != nullptr;
      });
      if (stopping_) return;
      task->taken = true;
      lock.unlock();
      // Elements of a deque stay where they are while others come and go at its ends, and a
      // task is taken back only when done.
      try {
        if (!encodePng(task->image, task->file, task->error) && task->error.empty()) task->error = "cannot code it";
      } catch (const std::exception&) {
        task->error = "not enough memory to code it";
      }
      const uint64_t bytes = task->image.pixels.size();
      task->image = PngImage{};
      lock.lock();
      pixelBytes_ -= bytes;
      task->done = true;
      finished_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable work_;      // a picture queued, or stop
  std::condition_variable finished_;  // a picture coded
  std::deque<Task> tasks_;            // oldest first
  uint64_t pixelBytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> coders_;
};

namespace {

// What torvex writes for the picture with no option, through its own BMP writer.
bool writeRawBmp(FolderWriter& folder, const std::string& name, const PngImage& image, ByteView data,
                 const RawPictureLayout& layout, std::string& hash, std::string& error) {
  const int64_t stride = bmpRowStride(layout.width);
  Bytes rows;
  if (!rows.allocate(static_cast<std::size_t>(stride) * image.height)) {
    error = "not enough memory for " + name;
    return false;
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(rows.data() + stride * y, image.pixels.data() + uint64_t{y} * image.width, image.width);
  }
  const std::string path = folder.pathOf(name);
  OutputFile out;
  if (!out.create(folder.host, path)) {
    error = "cannot create " + path;
    return false;
  }
  folder.written.push_back(path);
  Console console{folder.host};
  const ConversionOptions plain;
  writeBmpHeaders(plain, out, layout.width, layout.height);
  out.write(data.data + layout.headerOffset + RAW_IMAGE_HEADER_SIZE, PALETTE_SIZE);
  const bool rowsOk = writeBmpRows(console, plain, rows.data(), out, layout.width, layout.height) == WriteResult::written;
  if (!out.close() || !rowsOk) {
    error = "cannot write " + path;
    return false;
  }
  int64_t size = 0;
  if (!hashFile(folder.host, path, hash, size)) {
    error = "cannot read " + path + " back";
    return false;
  }
  folder.bytes += size;
  return true;
}

// Coded files go back to the caller's thread oldest first. The queue holds a few pictures
// for each coder, so that the coders seldom wait for the caller's thread (which decodes and
// writes), and few megabytes of pixels.
constexpr std::size_t QUEUED_PER_CODER = 4;
constexpr uint64_t QUEUED_PIXEL_BYTES = uint64_t{8} << 20;

bool writePng(FolderWriter& folder, const std::string& name, PngImage image, std::string& hash, std::string& error) {
  if (folder.jobs > 1 && !folder.coders) {
    try {
      auto coders = std::make_shared<PngCoders>();
      if (coders->start(folder.jobs)) folder.coders = std::move(coders);
    } catch (const std::exception&) {
      // No thread to be had: the pictures are coded here.
    }
    if (!folder.coders) folder.jobs = 1;
  }
  if (folder.coders) {
    if (!folder.writeCoded(false, error)) return false;
    const std::size_t coders = static_cast<std::size_t>(folder.coders->threads());
    for (;;) {
      const std::size_t queued = folder.coders->queued();
      if (queued < QUEUED_PER_CODER * coders && (queued <= coders || folder.coders->queuedPixelBytes() <= QUEUED_PIXEL_BYTES)) {
        break;
      }
      if (!folder.writeCoded(true, error)) return false;
    }
    if (!folder.coders->add(name, std::move(image))) {
      error = "not enough memory to code " + name;
      return false;
    }
    return true;
  }
  std::vector<uint8_t> png;
  if (!encodePng(image, png, error)) {
    error = name + ": " + error;
    return false;
  }
  return folder.write(name, {png.data(), png.size()}, hash, error);
}

}  // namespace

std::string trimmedFolder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return trimmedFolder(folder) + "/" + name;
}

bool FolderWriter::write(const std::string& name, ByteView data, std::string& hash, std::string& error) {
  const std::string full = pathOf(name);
  OutputFile out;
  if (!out.create(host, full)) {
    error = "cannot create " + full;
    return false;
  }
  written.push_back(full);
  const bool wrote = data.size == 0 || out.write(data.data, data.size) == data.size;
  if (!out.close() || !wrote) {
    error = "cannot write " + full;
    return false;
  }
  hash = hashBytes(data);
  bytes += static_cast<int64_t>(data.size);
  return true;
}

bool FolderWriter::writeCoded(bool waitForOne, std::string& error) {
  if (!coders) return true;
  PngCoders::Task done;
  for (bool wait = waitForOne; coders->takeOldest(wait, done); wait = false) {
    if (!done.error.empty()) {
      error = done.name + ": " + done.error;
      return false;
    }
    if (!write(done.name, {done.file.data(), done.file.size()}, hashes[done.name], error)) return false;
  }
  return true;
}

bool FolderWriter::finishCoding(std::string& error) {
  while (coders && coders->queued() > 0) {
    if (!writeCoded(true, error)) return false;
  }
  return true;
}

void fillPictureHashes(const FolderWriter& folder, Manifest& manifest) {
  for (ManifestEntry& entry : manifest.entries) {
    for (ManifestPicture& picture : entry.pictures) {
      const auto at = folder.hashes.find(picture.file);
      if (picture.hash.empty() && at != folder.hashes.end()) picture.hash = at->second;
    }
  }
}

void FolderWriter::discard() {
  coders.reset();  // waits for the threads
  for (const std::string& file : written) host.removeFile(file);
  written.clear();
  host.removeDirectory(path);
}

bool writePictures(FolderWriter& folder, ByteView data, EntryKind kind, const PictureStem& stemOf,
                   bool bmp, std::vector<ManifestPicture>& pictures, std::string& error) {
  const ReadAt read = readerOfBytes(data);
  const std::string extension = bmp ? ".BMP" : ".png";
  if (kind == EntryKind::raw) {
    const std::vector<RawPictureLayout> layouts = rawImagePictures(read);
    for (std::size_t k = 0; k < layouts.size(); ++k) {
      const RawPictureLayout& layout = layouts[k];
      ManifestPicture picture;
      picture.picture = static_cast<int>(k);
      picture.width = static_cast<uint32_t>(std::max<int16_t>(layout.width, 0));
      picture.height = static_cast<uint32_t>(std::max<int16_t>(layout.height, 0));
      picture.depth = 8;
      if (!layout.hasPixels) {
        picture.note = "no pixels: torvex writes no picture from here on";
        pictures.push_back(picture);
        break;
      }
      PngImage image;
      if (!rawPictureImage(data, layout, image)) {
        error = "not enough memory for picture " + std::to_string(k);
        return false;
      }
      picture.file = stemOf(static_cast<int>(k)) + extension;
      const bool ok = bmp ? writeRawBmp(folder, picture.file, image, data, layout, picture.hash, error)
                          : writePng(folder, picture.file, std::move(image), picture.hash, error);
      if (!ok) return false;
      pictures.push_back(picture);
    }
    return true;
  }
  const std::vector<BmpMemberLayout> members = bmpSequenceMembers(read);
  for (std::size_t k = 0; k < members.size(); ++k) {
    const BmpMemberLayout& member = members[k];
    ManifestPicture picture;
    picture.picture = static_cast<int>(k);
    picture.width = static_cast<uint32_t>(std::max(member.width, 0));
    picture.height = static_cast<uint32_t>(member.height < 0 ? -static_cast<int64_t>(member.height) : member.height);
    picture.depth = member.bitsPerPixel;
    const std::string name = stemOf(static_cast<int>(k)) + extension;
    if (bmp) {
      // The member's own bytes, as its file size field gives them.
      const uint64_t end = std::min<uint64_t>(data.size, static_cast<uint64_t>(member.offset) + member.fileSize);
      const uint64_t from = std::min<uint64_t>(data.size, static_cast<uint64_t>(member.offset));
      picture.file = name;
      if (!folder.write(name, {data.data + from, static_cast<std::size_t>(end - from)}, picture.hash, error)) {
        return false;
      }
      pictures.push_back(picture);
      continue;
    }
    PictureSlot slot;
    std::string why;
    PngImage image;
    if (!locatePicture(data, static_cast<int>(k), slot, why)) {
      // A member whose rows cannot be replaced in place (run-length coded, top-down) is
      // still shown, as a viewer decodes it.
      picture.note = why;
      if (!decodedMemberImage(data, member, image)) {
        pictures.push_back(picture);
        continue;
      }
      picture.file = name;
      if (!writePng(folder, name, std::move(image), picture.hash, error)) return false;
      pictures.push_back(picture);
      continue;
    }
    if (!memberImage(data, slot, image)) {
      error = "not enough memory for picture " + std::to_string(k);
      return false;
    }
    picture.file = name;
    if (!writePng(folder, name, std::move(image), picture.hash, error)) return false;
    pictures.push_back(picture);
  }
  return true;
}

}  // namespace torvex::pack
