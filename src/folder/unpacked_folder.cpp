/*
 * Fills a folder under a work name, then either renames it into place or removes it again.
 * Pictures taken from raw or BMP data are written at once as BMP files or queued as PNG files,
 * which a worker pool codes and the caller's thread writes in the order queued. Every write of a
 * file goes into one shared count of bytes, a map of sizes and, outside a dry run, the list that
 * the destructor removes. The PNG files must be finished before their hashes are filled in, and
 * commit comes last, since the writer's path stays the work name afterwards. A dry run takes the
 * same way with hashes and sizes but leaves the disk alone.
 */
#include "folder/unpacked_folder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "common/path.h"
#include "convert/bmp_writer.h"
#include "convert/output_placement.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "image/picture_layout.h"
#include "image/raw_image_layout.h"
#include "picture/palette_files.h"
#include "picture/shown_picture.h"
#include "platform/file.h"
#include "platform/worker_pool.h"
#include "report/messages.h"

namespace torvex::pack {

// What a worker hands back to writeCoded(). It stands outside the unnamed namespace because the
// header declares it for the pool's type.
struct CodedPng {
  std::vector<uint8_t> file{};
  bool coded = false;
  bool noMemory = false;  // why not, when the coder ran out of memory
  std::string error{};    // else the coder's words
};

namespace {

// Work names tried beside DIR before giving up.
constexpr int WORK_NAMES = 100;

// Coded files go back to the caller's thread oldest first. The queue holds a few pictures
// for each coder, so that the coders seldom wait for the caller's thread (which decodes and
// writes), and few megabytes of pixels.
constexpr std::size_t QUEUED_PER_CODER = 4;
constexpr uint64_t QUEUED_PIXEL_BYTES = uint64_t{8} << 20;

// The longest name a folder's entry may take (NAME_MAX on POSIX file systems, 255 UTF-16
// units on Windows).
constexpr std::size_t LONGEST_NAME = 255;

// DIR's work name: DIR's own last name with the mark of the work, its start alone where the
// whole would not fit (a long input's stem), so that any DIR that fits has one.
std::string workName(const std::string& folder, int k) {
  // The folder must come without a separator at its end: "out/" would put the work folder inside
  // out instead of beside it, and commit() could not rename it to its own parent.
  const std::string mark =
      (k == 0 ? std::string(".unpacking") : ".unpacking-" + std::to_string(k)) + std::string(EXT_WORK);
  const PathParts parts = splitPath(folder);
  const std::string name = parts.stem + parts.extension;
  if (name.size() + mark.size() <= LONGEST_NAME) return folder + mark;
  // With the 14 bytes of ".unpacking.$$$", a name of 250 bytes would make 264, so 255 - 14 = 241
  // bytes are left for its start. The path before the name is kept whole.
  const std::size_t kept = wholeCharactersWithin(name, LONGEST_NAME - mark.size());
  return folder.substr(0, folder.size() - name.size()) + name.substr(0, kept) + mark;
}

// Where a dry run writes a file that is written through an OutputFile: into memory, the one
// file it creates, so that its size and hash are those of the file a run writes. Every other
// call fails.
class CapturingHost final : public Host {
 public:
  // The file's content so far; writeThrough() reads it once the OutputFile is closed.
  std::string bytes;

  int openRead(const std::string&) override { return -1; }
  int createOutput(const std::string&) override {
    bytes.clear();
    return FILE_DESCRIPTOR;
  }
  int createWork(const std::string&, bool) override { return -1; }
  int createUniqueWork(const std::string&, const std::string&, bool, std::string&) override { return -1; }
  int64_t readAt(int, void*, std::size_t, int64_t) override { return -1; }
  int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) override {
    if (fd != FILE_DESCRIPTOR || offset < 0) return -1;
    const std::size_t at = static_cast<std::size_t>(offset);
    // A write past the end grows the buffer, with zeros in the gap: 4 bytes at offset 10 of an
    // empty file give 14 bytes. A write inside what is there replaces bytes and keeps the size, so
    // a header may be rewritten later.
    if (bytes.size() < at + size) bytes.resize(at + size);
    std::memcpy(bytes.data() + at, data, size);
    return static_cast<int64_t>(size);
  }
  int closeFile(int fd) override { return fd == FILE_DESCRIPTOR ? 0 : -1; }
  RenameOutcome renameFile(const std::string&, const std::string&) override { return RenameOutcome::failed; }
  int removeFile(const std::string&) override { return -1; }
  bool listDirectory(const std::string&, std::vector<std::string>&) override { return false; }
  std::optional<std::string> environment(const char*) override { return std::nullopt; }
  void consoleWrite(const char*, std::size_t) override {}
  bool consoleBreak() override { return false; }

 private:
  static constexpr int FILE_DESCRIPTOR = 3;
};

// One coder's task; it never throws.
CodedPng codePng(const PngImage& image) {
  CodedPng coded;
  try {
    coded.coded = encodePng(image, coded.file, coded.error);
  } catch (const std::exception&) {
    // Any standard exception is reported as lack of memory. When encodePng() returns false
    // instead, noMemory stays unset and its words in error are used.
    coded.noMemory = true;
  }
  return coded;
}

}  // namespace

// A dry run takes DIR itself as its path, so that made() holds and messages name files in DIR, and
// asks the host nothing. Otherwise the first name that can be made wins. When none can, path_
// stays empty, which is what made() tests; reason_ is empty too if every name was already taken at
// the first look.
FolderWriter::FolderWriter(Host& host, const std::string& folder, int jobs, bool dryRun)
    : host_(host), jobs_(jobs), dryRun_(dryRun) {
  if (dryRun) {
    path_ = folder;
    return;
  }
  for (int k = 0; k < WORK_NAMES; ++k) {
    const std::string work = workName(folder, k);
    if (host.nameState(work) != Host::NameState::free) continue;
    if (host.makeDirectory(work) == 0) {
      path_ = work;
      return;
    }
    reason_ = hostReason(host_);
    // Not a name another run took in between: no other name fares better.
    if (host.nameState(work) == Host::NameState::free) return;
  }
}

// Files go first, then the folders, then the work folder itself, as a folder must be empty to be
// removed. Folders are taken in reverse because parents were recorded before their children.
// Failures to remove are ignored, since a destructor has nobody to report them to. Pictures coded
// but not yet written are dropped.
FolderWriter::~FolderWriter() {
  coders_.reset();  // waits for the pictures being coded
  if (committed_ || dryRun_ || path_.empty()) return;
  for (const std::string& file : written_) host_.removeFile(file);
  for (auto at = directories_.rbegin(); at != directories_.rend(); ++at) host_.removeDirectory(*at);
  host_.removeDirectory(path_);
}

UnpackStep FolderWriter::makeDirectory(const std::string& name) {
  if (dryRun_) return {};
  const std::string full = pathOf(name);
  if (host_.makeDirectory(full) != 0) {
    return UnpackFailure{.fault = UnpackFault::cannotCreate, .name = full, .reason = hostReason(host_)};
  }
  // Recorded once it is made, so that the destructor does not remove a folder this writer failed
  // to create.
  directories_.push_back(full);
  return {};
}

// Goes into the list for removal and nowhere else: the file is not counted in bytes(), and
// sizeOf() gives -1 for it.
void FolderWriter::adoptFile(const std::string& name) { written_.push_back(pathOf(name)); }

// A parent has to be adopted before its children, as the destructor walks the list backwards.
void FolderWriter::adoptDirectory(const std::string& name) { directories_.push_back(pathOf(name)); }

// A PNG file still in the queue gives -1 as well, until writeCoded() has written it.
int64_t FolderWriter::sizeOf(const std::string& name) const {
  const auto at = sizes_.find(name);
  return at == sizes_.end() ? -1 : at->second;
}

// The hash is taken from the bytes in memory, in a dry run and a real one alike. Each name should
// be written once: a second write would add to bytes_ again, while sizes_ keeps the last size.
UnpackStep FolderWriter::write(const std::string& name, ByteView data, std::string& hash) {
  const std::string full = pathOf(name);
  if (dryRun_) {
    hash = hashBytes(data);
    bytes_ += static_cast<int64_t>(data.size);
    sizes_[name] = static_cast<int64_t>(data.size);
    return {};
  }
  OutputFile out;
  if (!out.create(host_, full)) return UnpackFailure{.fault = UnpackFault::cannotCreate, .name = full, .reason = hostReason(host_)};
  // Recorded before the first byte is written, so that a file left half written by a failure is
  // removed too.
  written_.push_back(full);
  const bool wrote = data.size == 0 || out.write(data.data, data.size) == data.size;
  // close() stands first so that it runs even when the write fell short; a failure to close counts
  // as a failure to write.
  if (!out.close() || !wrote) return UnpackFailure{.fault = UnpackFault::cannotWrite, .name = full, .reason = hostReason(host_)};
  hash = hashBytes(data);
  bytes_ += static_cast<int64_t>(data.size);
  sizes_[name] = static_cast<int64_t>(data.size);
  return {};
}

// Only fill knows what it writes, so hash and size come from reading the closed file back. A dry
// run has no file to read: it lets fill write into memory and passes the captured bytes to
// write(), whose dry branch hashes and counts them.
UnpackStep FolderWriter::writeThrough(const std::string& name, const std::function<bool(OutputFile&)>& fill,
                                      std::string& hash) {
  const std::string full = pathOf(name);
  if (dryRun_) {
    // Declared before out, so that it outlives the OutputFile created on it.
    CapturingHost memory;
    OutputFile out;
    if (!out.create(memory, full) || !fill(out) || !out.close()) {
      return UnpackFailure{.fault = UnpackFault::noMemoryForFile, .name = name};
    }
    return write(name, {reinterpret_cast<const uint8_t*>(memory.bytes.data()), memory.bytes.size()}, hash);
  }
  OutputFile out;
  if (!out.create(host_, full)) return UnpackFailure{.fault = UnpackFault::cannotCreate, .name = full, .reason = hostReason(host_)};
  written_.push_back(full);
  const bool filled = fill(out);
  if (!out.close() || !filled) return UnpackFailure{.fault = UnpackFault::cannotWrite, .name = full, .reason = hostReason(host_)};
  int64_t written = 0;
  if (!hashFile(host_, full, hash, written)) return UnpackFailure{.fault = UnpackFault::cannotReadBack, .name = full};
  bytes_ += written;
  sizes_[name] = written;
  return {};
}

UnpackStep FolderWriter::queuePng(const std::string& name, PngImage image) {
  // One job makes a pool without threads, in which submit() codes the picture on the caller's
  // thread.
  if (!coders_) coders_ = std::make_unique<WorkerPool<CodedPng>>(jobs_ > 1 ? jobs_ : 0);
  // Writes whatever is ready without waiting, so that finished files leave memory before another
  // picture comes in.
  if (UnpackStep failure = writeCoded(false)) return failure;
  // At least 1, as a pool without threads would otherwise allow 0 pictures and the loop below
  // would never end.
  const std::size_t coders = static_cast<std::size_t>(std::max(1, coders_->workers()));
  for (;;) {
    const std::size_t queued = coders_->pending();
    // With 4 coders, up to 4 pictures pending let another in whatever their size, 5 to 15 do so
    // while at most 8 MiB of pixels wait, and 16 do not. So 6 pending with 9 MiB waiting first
    // writes the oldest and tests again. The new picture's own size is not counted, so one larger
    // than the limit still gets through.
    if (queued < QUEUED_PER_CODER * coders && (queued <= coders || coders_->waitingWeight() <= QUEUED_PIXEL_BYTES)) {
      break;
    }
    if (UnpackStep failure = writeCoded(true)) return failure;
  }
  const UnpackFailure noMemory{.fault = UnpackFault::noMemoryToCode, .name = name};
  std::shared_ptr<const PngImage> picture;
  try {
    // Copied before the image is moved away on the next line; the gallery and writePaletteFiles()
    // need the palette after the pixels are gone.
    if (image.indexed) palettes_[name] = image.palette;
    picture = std::make_shared<const PngImage>(std::move(image));
    // The name goes in before submit() and is taken out again if that fails, so that coding_ and
    // the pool hold the same pictures in the same order.
    coding_.push_back(name);
  } catch (const std::bad_alloc&) {
    return noMemory;
  }
  if (!coders_->submit([picture] { return codePng(*picture); }, picture->pixels.size())) {
    coding_.pop_back();
    return noMemory;
  }
  // With no coder thread the picture is coded already: its file goes out now.
  return writeCoded(false);
}

// Writes finished pictures from the oldest on and stops at the first that is not ready. waitForOne
// waits for the first one alone; after it, wait is false and just what is already done is taken.
UnpackStep FolderWriter::writeCoded(bool waitForOne) {
  CodedPng coded;
  for (bool wait = waitForOne; coders_ && coders_->takeOldest(wait, coded); wait = false) {
    // The front name belongs to the picture just taken, as both queues are first in, first out.
    const std::string name = std::move(coding_.front());
    coding_.pop_front();
    if (!coded.coded) {
      const std::string detail = coded.noMemory        ? "not enough memory to code it"
                                 : coded.error.empty() ? "cannot code it"
                                                       : coded.error;
      return UnpackFailure{.fault = UnpackFault::cannotCode, .name = name, .detail = detail};
    }
    // hashes_[name] makes the entry that write() fills through its reference.
    if (UnpackStep failure = write(name, {coded.file.data(), coded.file.size()}, hashes_[name])) return failure;
  }
  return {};
}

// Each round waits for the oldest picture and also writes any others that are ready. Without a
// queued picture there is no pool and nothing to do.
UnpackStep FolderWriter::finishPngs() {
  while (coders_ && coders_->pending() > 0) {
    if (UnpackStep failure = writeCoded(true)) return failure;
  }
  return {};
}

void FolderWriter::fillPictureHashes(Manifest& manifest) const {
  for (ManifestEntry& entry : manifest.entries) {
    for (ManifestPicture& picture : entry.pictures) {
      const auto at = hashes_.find(picture.file);
      // A picture that has its hash already, as one written as BMP does, keeps it. A picture
      // without a file has an empty name, which is not found, so its hash stays empty.
      if (picture.hash.empty() && at != hashes_.end()) picture.hash = at->second;
    }
  }
}

UnpackStep FolderWriter::commit(const std::string& folder) {
  if (dryRun_) return {};
  // The whole folder takes DIR's name in one step; an empty DIR gives way first.
  if (host_.nameState(folder) == Host::NameState::emptyDirectory) host_.removeDirectory(folder);
  // The result of removing an empty DIR is not looked at: the rename decides whether the commit
  // succeeded.
  if (host_.renameFile(path_, folder) != RenameOutcome::ok) {
    return UnpackFailure{.fault = UnpackFault::cannotRename, .name = path_, .target = folder, .reason = hostReason(host_)};
  }
  // Set after the rename has succeeded, so that after a failed one the destructor still clears the
  // work folder away.
  committed_ = true;
  return {};
}

// "out//" becomes "out", while a lone "/" stays, as the last character is never removed.
std::string trimmedFolder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return trimmedFolder(folder) + "/" + name;
}

namespace {

// What torvex writes for the picture with no option, through its own BMP writer.
UnpackStep writeRawBmp(FolderWriter& folder, const std::string& name, const PngImage& image, ByteView data,
                       const RawPictureLayout& layout, std::string& hash) {
  // The image holds its rows without gaps, but a BMP file pads each to the stride, so they are
  // copied one by one. With width 5 and a stride of 8, row 2 goes from byte 10 to byte 16.
  const int64_t stride = bmpRowStride(layout.width);
  Bytes rows;
  if (!rows.allocate(static_cast<std::size_t>(stride) * image.height)) {
    return UnpackFailure{.fault = UnpackFault::noMemoryForFile, .name = name};
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(rows.data() + stride * y, image.pixels.data() + uint64_t{y} * image.width, image.width);
  }
  // Headers, palette and rows are written in the order they have in the file. The host here serves
  // the console alone; the bytes go to whatever writeThrough() opened, which is memory in a dry
  // run.
  return folder.writeThrough(name, [&](OutputFile& out) {
    Console console{folder.host()};
    const ConversionOptions plain;
    writeBmpHeaders(plain, out, layout.width, layout.height);
    // The palette is copied as it stands in the data, right after the picture's own header.
    out.write(data.data + layout.headerOffset + RAW_IMAGE_HEADER_SIZE, PALETTE_SIZE);
    return writeBmpRows(console, plain, rows.data(), out, layout.width, layout.height) == WriteResult::written;
  }, hash);
}

UnpackStep writeRawPictures(FolderWriter& folder, ByteView data, const PictureStem& stemOf, bool bmp,
                            std::vector<ManifestPicture>& pictures) {
  const std::vector<RawPictureLayout> layouts = rawImagePictures(readerOfBytes(data));
  for (std::size_t k = 0; k < layouts.size(); ++k) {
    const RawPictureLayout& layout = layouts[k];
    ManifestPicture picture{.picture = static_cast<int>(k),
                            .file = {},
                            .hash = {},
                            .width = static_cast<uint32_t>(std::max<int16_t>(layout.width, 0)),
                            .height = static_cast<uint32_t>(std::max<int16_t>(layout.height, 0)),
                            .depth = 8,
                            .note = {}};
    // The first picture without pixels is recorded with its note and no file, and ends the list:
    // later layouts are neither written nor recorded.
    if (!layout.hasPixels) {
      picture.note = "no pixels: torvex writes no picture from here on";
      pictures.push_back(picture);
      break;
    }
    PngImage image;
    if (!rawPictureImage(data, layout, image)) {
      return UnpackFailure{.fault = UnpackFault::noMemoryForPicture, .number = static_cast<int64_t>(k)};
    }
    picture.file = stemOf(static_cast<int>(k)) + (bmp ? ".BMP" : ".png");
    // A BMP file's hash is set here at once. A PNG file's stays empty until it is coded and
    // fillPictureHashes() puts it in; its image is moved into the queue and must not be used
    // afterwards.
    if (UnpackStep failure = bmp ? writeRawBmp(folder, picture.file, image, data, layout, picture.hash)
                                 : folder.queuePng(picture.file, std::move(image))) {
      return failure;
    }
    pictures.push_back(picture);
  }
  return {};
}

// One member of a BMP sequence: its own bytes under --bmp, else its picture as a PNG file.
UnpackStep writeBmpMember(FolderWriter& folder, ByteView data, const BmpMemberLayout& member, int k,
                          const std::string& name, bool bmp, ManifestPicture& picture) {
  if (bmp) {
    // The member's own bytes, as its file size field gives them.
    const uint64_t end = std::min<uint64_t>(data.size, static_cast<uint64_t>(member.offset) + member.fileSize);
    // Both ends are held to the data's size: in 1000 bytes, a member at 900 with 200 bytes gives
    // 900 to 1000, and one at 1200 gives an empty file.
    const uint64_t from = std::min<uint64_t>(data.size, static_cast<uint64_t>(member.offset));
    picture.file = name;
    return folder.write(name, {data.data + from, static_cast<std::size_t>(end - from)}, picture.hash);
  }
  PictureSlot slot;
  std::string why;
  PngImage image;
  if (!locatePicture(data, k, slot, why)) {
    // A member whose rows cannot be replaced in place (run-length coded, top-down) is
    // still shown, as a viewer decodes it.
    picture.note = why;
    // Returns success with no file name set, so the caller still records the member, with its
    // note. A member that does decode keeps the note and gets a PNG file as well.
    if (!decodedMemberImage(data, member, image)) return {};
  } else if (!memberImage(data, slot, image)) {
    return UnpackFailure{.fault = UnpackFault::noMemoryForPicture, .number = k};
  }
  picture.file = name;
  return folder.queuePng(name, std::move(image));
}

UnpackStep writeBmpMembers(FolderWriter& folder, ByteView data, const PictureStem& stemOf, bool bmp,
                           std::vector<ManifestPicture>& pictures) {
  const std::vector<BmpMemberLayout> members = bmpSequenceMembers(readerOfBytes(data));
  for (std::size_t k = 0; k < members.size(); ++k) {
    const BmpMemberLayout& member = members[k];
    // A negative height marks rows stored from the top down, so -480 is recorded as 480. It is
    // widened to 64 bits before the sign is turned, as the lowest 32-bit value has no positive
    // counterpart in 32 bits. A negative width becomes 0.
    ManifestPicture picture{
        .picture = static_cast<int>(k),
        .file = {},
        .hash = {},
        .width = static_cast<uint32_t>(std::max(member.width, 0)),
        .height = static_cast<uint32_t>(member.height < 0 ? -static_cast<int64_t>(member.height) : member.height),
        .depth = member.bitsPerPixel,
        .note = {}};
    const std::string name = stemOf(static_cast<int>(k)) + (bmp ? ".BMP" : ".png");
    if (UnpackStep failure = writeBmpMember(folder, data, member, static_cast<int>(k), name, bmp, picture)) {
      return failure;
    }
    // Recorded with or without a file, and the loop goes on, unlike for raw images, so one member
    // that cannot be shown does not hide the next.
    pictures.push_back(picture);
  }
  return {};
}

}  // namespace

// Any kind other than raw is read as a BMP sequence. If a picture fails, those recorded before it
// stay in pictures.
UnpackStep writePictures(FolderWriter& folder, ByteView data, EntryKind kind, const PictureStem& stemOf, bool bmp,
                         std::vector<ManifestPicture>& pictures) {
  return kind == EntryKind::raw ? writeRawPictures(folder, data, stemOf, bmp, pictures)
                                : writeBmpMembers(folder, data, stemOf, bmp, pictures);
}

std::vector<std::string> paletteFilesBeside(const std::string& pictureFile) {
  const PathParts parts = splitPath(pictureFile);
  std::vector<std::string> names;
  // The names are built on the same drive, folder and stem as in writePaletteFiles(), and the two
  // must stay alike for these names to match the files written.
  for (const PaletteFormat format : {PaletteFormat::gimp, PaletteFormat::jasc, PaletteFormat::adobe}) {
    names.push_back(parts.drive + parts.directory + parts.stem + std::string(paletteExtension(format)));
  }
  return names;
}

// Works from the palettes that queuePng() kept, so pictures written as BMP files get none here.
// The map is sorted, so the files come in the order of the pictures' names.
UnpackStep FolderWriter::writePaletteFiles() {
  for (const auto& [file, colours] : palettes_) {
    const PathParts parts = splitPath(file);
    const std::optional<std::vector<PaletteFile>> files =
        paletteFilesOf({.colours = colours}, parts.drive + parts.directory + parts.stem);
    if (!files) return UnpackFailure{.fault = UnpackFault::noMemory};
    for (const PaletteFile& palette : *files) {
      // Needed by write() but then dropped; these files still count in bytes() and sizeOf().
      std::string hash;
      if (UnpackStep failure = write(palette.name, {palette.bytes.data(), palette.bytes.size()}, hash)) return failure;
    }
  }
  return {};
}

}  // namespace torvex::pack
