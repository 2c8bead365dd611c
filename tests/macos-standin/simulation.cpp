// The stand-in platform calls, simulating just what the macOS layer relies on: scripted HAL
// process objects, reference-counted CoreFoundation strings, URLs, bundles and info dictionaries
// over the real file system, proc_pidpath over a table, and counted autorelease pools.

#include "simulation.h"

#include <fcntl.h>
#include <libproc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "property_lists.h"

namespace audiosnap::standin {
namespace {

// `number` stands for every property-list value that is neither a string nor a dictionary
// (numbers, arrays, ...).
enum class Kind { string, url, bundle, dictionary, number, data, error };

struct Object {
  Kind kind;
  int references = 1;
  std::u16string units;      // a string's content
  std::string path;          // a URL's or a bundle's directory
  bool isDirectory = false;  // a URL's flag
  // A bundle's or an info dictionary's CFBundleIdentifier value, owned by it.
  Object* identifier = nullptr;
  std::string bytes{};  // a data object's content
};

// The platform's constant key, which no reset frees and nobody may release.
Object& identifierKey() {
  // Built on first use, because the global kCFBundleIdentifierKey takes its address during static
  // initialization. It lives outside World::objects, so neither the live count nor a search of
  // that list meets it.
  static Object key{Kind::string, 1, u"CFBundleIdentifier", {}, false, nullptr};
  return key;
}

struct World {
  Simulation simulation;
  // Objects stay here after their last release, so that a second release or a late use of one
  // is seen as such.
  std::vector<std::unique_ptr<Object>> objects;
  // Gives each pool of this world its own handle; it only grows, so the handle of a popped pool is
  // not used again before a reset.
  std::uintptr_t poolsPushed = 0;
  // Every bundle CFBundleCreate made, by directory, with the reference the platform keeps.
  std::map<std::string, Object*> bundles;
};

World& world() {
  static World current;
  return current;
}

// A thread's own, as the platform keeps a thread-scope policy.
thread_local int threadDatalessFilesPolicy = IOPOL_MATERIALIZE_DATALESS_FILES_DEFAULT;

// Only notes the misuse; the calling function still returns a harmless value, and the test fixture
// compares the list with an empty one at the end.
void fault(std::string what) {
  world().simulation.faults.push_back(std::move(what));
}

// Each object has its own allocation, so its address, which is the caller's reference, stays the
// same when the vector grows.
Object* newObject(Object object) {
  world().objects.push_back(std::make_unique<Object>(std::move(object)));
  return world().objects.back().get();
}

// The live object behind a reference, of this kind if one is given, or null (and a fault) when
// there is none.
Object* liveObject(const void* ref, std::optional<Kind> kind, const char* call) {
  // The constant key has to be tried first, since it is not among the objects and would otherwise
  // be reported as unknown.
  if (ref == &identifierKey()) {
    if (!kind || *kind == Kind::string) return &identifierKey();
    fault(std::string(call) + ": object of another type");
    return nullptr;
  }
  // The reference is only compared with known addresses and never read through before it matches,
  // so even a stray pointer ends in a recorded fault and not in a crash.
  for (const auto& object : world().objects) {
    if (object.get() != ref) continue;
    if (object->references == 0) {
      fault(std::string(call) + ": object used after its last release");
      return nullptr;
    }
    // Without a requested kind any live object will do, which is what CFGetTypeID needs.
    if (kind && object->kind != *kind) {
      fault(std::string(call) + ": object of another type");
      return nullptr;
    }
    return object.get();
  }
  fault(std::string(call) + (ref == nullptr ? ": null reference" : ": unknown reference"));
  return nullptr;
}

// The count must be above 0 on entry; CFRelease checks that. The owner holds one reference to its
// identifier, so when the last reference to a dictionary goes, the identifier goes from 1 to 0
// too, and later use of the borrowed value is seen as a fault.
void dropReference(Object& object) {
  if (--object.references == 0 && object.identifier != nullptr) {
    dropReference(*object.identifier);
  }
}

// The stand-in's own end for a file without one (a device): far past any list, so that such a
// read ends the test's run instead of its memory. The platform's reads have no such end.
constexpr std::size_t kEndlessFile = 16 * 1024 * 1024;

// The bytes of a file as the platform's bundle calls read it, which their headers leave open: it
// is opened as open(2) opens without O_NONBLOCK, so a FIFO holds the caller until a writer comes,
// and read to its end, however long. None when it does not open.
std::optional<std::string> readAsThePlatform(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[64 * 1024];
  while (bytes.size() <= kEndlessFile) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  Simulation& simulation = world().simulation;
  simulation.largestFileRead = std::max(simulation.largestFileRead, bytes.size());
  return bytes;
}

// A new object for the CFBundleIdentifier value of a parsed list: a string, or a number standing
// for a value of another type; null when there is no such key.
Object* newIdentifier(const ParsedList& list) {
  if (!list.hasIdentifier) return nullptr;
  if (!list.identifier) return newObject({Kind::number, 1, {}, {}, false, nullptr});
  return newObject({Kind::string, 1, *list.identifier, {}, false, nullptr});
}

// A new object for the top-level value of a property list: a dictionary holding its
// CFBundleIdentifier value, or a number for a top-level value of another type; null for bytes
// that are no property list.
Object* newPropertyList(std::string_view bytes) {
  ++world().simulation.listsParsed;
  const std::optional<ParsedList> list = parsePropertyList(bytes);
  if (!list) return nullptr;
  if (!list->topIsDictionary) return newObject({Kind::number, 1, {}, {}, false, nullptr});
  return newObject({Kind::dictionary, 1, {}, {}, false, newIdentifier(*list)});
}

// A new object for the CFBundleIdentifier value of <bundle>/Contents/Info.plist, read as the
// platform's bundle calls read it; null when there is none.
Object* infoPlistIdentifier(const std::string& bundlePath) {
  const std::optional<std::string> bytes = readAsThePlatform(bundlePath + "/Contents/Info.plist");
  if (!bytes) return nullptr;
  const std::optional<ParsedList> list = parsePropertyList(*bytes);
  return list && list->topIsDictionary ? newIdentifier(*list) : nullptr;
}

bool isUsualAddress(const AudioObjectPropertyAddress& address) {
  return address.mScope == kAudioObjectPropertyScopeGlobal &&
         address.mElement == kAudioObjectPropertyElementMain;
}

// Leaves dataSize as it was whenever it returns an error; only a successful answer writes it.
OSStatus halDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                     UInt32& dataSize) {
  const Simulation& hal = world().simulation;
  if (!isUsualAddress(address)) return kAudioHardwareUnknownPropertyError;
  if (object == kAudioObjectSystemObject) {
    if (address.mSelector != kAudioHardwarePropertyProcessObjectList) {
      return kAudioHardwareUnknownPropertyError;
    }
    // Separate from listReadStatus, so that a test can let the size query succeed and the read
    // after it fail, or the reverse.
    if (hal.listSizeStatus != kAudioHardwareNoError) return hal.listSizeStatus;
    // Nine scripted objects of four bytes give 36.
    dataSize = static_cast<UInt32>(hal.processObjects.size() * sizeof(AudioObjectID));
    return kAudioHardwareNoError;
  }
  // The list and the process table are scripted apart, so an id that is listed but missing here
  // behaves like a process that ended after the list was read.
  if (hal.processes.count(object) == 0) return kAudioHardwareBadObjectError;
  switch (address.mSelector) {
    case kAudioProcessPropertyPID:
    case kAudioProcessPropertyIsRunningInput:
      dataSize = 4;
      return kAudioHardwareNoError;
    case kAudioProcessPropertyBundleID:
      // The property is a reference to a string, so its size is that of a pointer whatever the
      // length of the text.
      dataSize = sizeof(CFStringRef);
      return kAudioHardwareNoError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

template <typename Value>
OSStatus answer(OSStatus status, const Value& value, UInt32& dataSize, void* data) {
  // The room is checked before the scripted status, so a buffer that is too small is reported as
  // such even for a property set to fail. On either error nothing is written to data or dataSize.
  if (dataSize < sizeof value) return kAudioHardwareBadPropertySizeError;
  if (status != kAudioHardwareNoError) return status;
  std::memcpy(data, &value, sizeof value);
  dataSize = sizeof value;
  return kAudioHardwareNoError;
}

OSStatus halData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& dataSize,
                 void* data) {
  const Simulation& hal = world().simulation;
  if (!isUsualAddress(address)) return kAudioHardwareUnknownPropertyError;
  if (object == kAudioObjectSystemObject) {
    if (address.mSelector != kAudioHardwarePropertyProcessObjectList) {
      return kAudioHardwareUnknownPropertyError;
    }
    if (hal.listReadStatus != kAudioHardwareNoError) return hal.listReadStatus;
    // Only whole ids that fit are copied: 12 bytes have room for three, so a list of two is copied
    // in full, while 10 bytes would take two ids of a longer list. The size written back tells the
    // caller how many arrived.
    const std::size_t fit =
        std::min(hal.processObjects.size(), std::size_t{dataSize} / sizeof(AudioObjectID));
    std::memcpy(data, hal.processObjects.data(), fit * sizeof(AudioObjectID));
    dataSize = static_cast<UInt32>(fit * sizeof(AudioObjectID));
    return kAudioHardwareNoError;
  }
  const auto found = hal.processes.find(object);
  if (found == hal.processes.end()) return kAudioHardwareBadObjectError;
  const HalProcess& process = found->second;
  switch (address.mSelector) {
    case kAudioProcessPropertyPID:
      return answer(process.pidStatus, process.pid, dataSize, data);
    case kAudioProcessPropertyIsRunningInput:
      return answer(process.runningInputStatus, process.runningInput, dataSize, data);
    case kAudioProcessPropertyBundleID: {
      if (dataSize < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
      // The caller owns what it gets, even along with a failure status.
      const CFStringRef reference = process.bundleId ? makeString(*process.bundleId) : nullptr;
      // Written here and not through answer, which would write nothing on a failure status. Each
      // read makes a new string with its own reference, so reading twice calls for two releases; a
      // process scripted without a bundle id gives a null reference.
      std::memcpy(data, &reference, sizeof reference);
      dataSize = sizeof reference;
      return process.bundleStatus;
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus halSetData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                    UInt32 dataSize, const void* data) {
  Simulation& hal = world().simulation;
  if (!isUsualAddress(address)) return kAudioHardwareUnknownPropertyError;
  // Process objects take no settings here, so a known one answers that the property is unknown and
  // an unlisted one that the object is bad.
  if (object != kAudioObjectSystemObject) {
    return hal.processes.count(object) == 0 ? kAudioHardwareBadObjectError
                                            : kAudioHardwareUnknownPropertyError;
  }
  if (address.mSelector != kAudioHardwarePropertyRunLoop) return kAudioHardwareUnknownPropertyError;
  if (dataSize != sizeof(CFRunLoopRef)) return kAudioHardwareBadPropertySizeError;
  if (hal.runLoopSetStatus != kAudioHardwareNoError) return hal.runLoopSetStatus;
  CFRunLoopRef runLoop = nullptr;
  // The data points at the run loop reference, which may itself be null; copying the bytes makes
  // no demand on the alignment of the caller's buffer.
  std::memcpy(&runLoop, data, sizeof runLoop);
  // Even a null value fills the optional, so a run loop set to null can be told from one never
  // set. A refused call returns earlier and leaves the previous value.
  hal.runLoop = runLoop;
  return kAudioHardwareNoError;
}

}  // namespace

Simulation& simulation() {
  return world().simulation;
}

void reset() {
  world() = World{};
  threadDatalessFilesPolicy = IOPOL_MATERIALIZE_DATALESS_FILES_DEFAULT;
}

int datalessFilesPolicy() {
  return threadDatalessFilesPolicy;
}

CFStringRef makeString(std::u16string units) {
  // The units are taken unchecked, so a test can make strings with lone surrogates that no valid
  // UTF-8 text could produce. The caller owns the single reference.
  Object* object = newObject({Kind::string, 1, std::move(units), {}, false, nullptr});
  return reinterpret_cast<CFStringRef>(object);
}

std::size_t liveObjects() {
  // Released objects stay in the list with a count of 0, so the size of the vector would not do.
  // An identifier counts separately from the bundle or dictionary that owns it.
  return static_cast<std::size_t>(
      std::count_if(world().objects.begin(), world().objects.end(),
                    [](const auto& object) { return object->references > 0; }));
}

}  // namespace audiosnap::standin

using audiosnap::standin::HalCall;
using audiosnap::standin::Kind;
using audiosnap::standin::Object;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFStringRef kCFBundleIdentifierKey =
    reinterpret_cast<CFStringRef>(&audiosnap::standin::identifierKey());

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize) {
  HalCall call{HalCall::Kind::size, inObjectID,      *inAddress,
               inQualifierDataSize, inQualifierData, *outDataSize};
  call.status = audiosnap::standin::halDataSize(inObjectID, *inAddress, *outDataSize);
  call.dataSizeOut = *outDataSize;
  call.poolsOpen = audiosnap::standin::simulation().openPools.size();
  audiosnap::standin::simulation().halCalls.push_back(call);
  return call.status;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData) {
  HalCall call{HalCall::Kind::get,  inObjectID,      *inAddress,
               inQualifierDataSize, inQualifierData, *ioDataSize};
  call.status = audiosnap::standin::halData(inObjectID, *inAddress, *ioDataSize, outData);
  call.dataSizeOut = *ioDataSize;
  call.poolsOpen = audiosnap::standin::simulation().openPools.size();
  audiosnap::standin::simulation().halCalls.push_back(call);
  return call.status;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData) {
  HalCall call{HalCall::Kind::set,  inObjectID,      *inAddress,
               inQualifierDataSize, inQualifierData, inDataSize};
  const auto* bytes = static_cast<const unsigned char*>(inData);
  call.dataSet.assign(bytes, bytes + inDataSize);
  call.status = audiosnap::standin::halSetData(inObjectID, *inAddress, inDataSize, inData);
  call.dataSizeOut = inDataSize;
  call.poolsOpen = audiosnap::standin::simulation().openPools.size();
  audiosnap::standin::simulation().halCalls.push_back(call);
  return call.status;
}

void CFRelease(CFTypeRef cf) {
  auto& world = audiosnap::standin::world();
  // Counted before the reference is examined, so releases of null, constant or dead references are
  // part of the number.
  ++world.simulation.releases;
  if (cf == nullptr) {
    audiosnap::standin::fault("CFRelease: null reference");
    return;
  }
  if (cf == &audiosnap::standin::identifierKey()) {
    audiosnap::standin::fault("CFRelease: a constant of the platform's");
    return;
  }
  for (const auto& object : world.objects) {
    if (object.get() != cf) continue;
    // The object is still in the list after its last release, which is how a second one is
    // recognized and kept from taking the count below 0.
    if (object->references == 0) {
      audiosnap::standin::fault("CFRelease: object released once too often");
    } else {
      audiosnap::standin::dropReference(*object);
    }
    return;
  }
  audiosnap::standin::fault("CFRelease: unknown reference");
}

// Type identifiers that no other call hands out: the kind, offset from zero.
CFTypeID CFGetTypeID(CFTypeRef cf) {
  const Object* object = audiosnap::standin::liveObject(cf, std::nullopt, "CFGetTypeID");
  return object == nullptr ? 0 : static_cast<CFTypeID>(object->kind) + 1;
}

CFTypeID CFStringGetTypeID(void) {
  // Must use the same offset as CFGetTypeID, or no string would be recognized as one.
  return static_cast<CFTypeID>(Kind::string) + 1;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  if (numChars < 0 || (chars == nullptr && numChars > 0)) {
    audiosnap::standin::fault("CFStringCreateWithCharacters: no characters for the length given");
    return nullptr;
  }
  return audiosnap::standin::makeString(
      std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(numChars)));
}

CFIndex CFStringGetLength(CFStringRef theString) {
  const Object* string =
      audiosnap::standin::liveObject(theString, Kind::string, "CFStringGetLength");
  // Counts UTF-16 units, not characters: "rec" followed by U+1F3A4 has length 5.
  return string == nullptr ? 0 : static_cast<CFIndex>(string->units.size());
}

// UTF-8 only. As the macOS layer assumes (the platform's header does not say how a lone surrogate
// converts), a lone surrogate does not convert: it becomes lossByte, or ends the conversion when
// lossByte is 0. With a buffer, conversion also ends before a character that does not fit.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
  // Set first, so that every early return leaves a count of 0 and not whatever the caller's
  // variable held.
  if (usedBufLen != nullptr) *usedBufLen = 0;
  const Object* string =
      audiosnap::standin::liveObject(theString, Kind::string, "CFStringGetBytes");
  if (string == nullptr) return 0;
  const std::u16string& units = string->units;
  if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation || range.location < 0 ||
      range.length < 0 || static_cast<std::size_t>(range.location + range.length) > units.size()) {
    audiosnap::standin::fault("CFStringGetBytes: unsupported encoding or range");
    return 0;
  }
  const CFIndex end = range.location + range.length;
  CFIndex index = range.location;
  CFIndex used = 0;
  while (index < end) {
    const char16_t unit = units[static_cast<std::size_t>(index)];
    // Looks only as far as the end of the range, not of the string, so a surrogate pair split by
    // that end counts as a lone surrogate. At the end next is 0, which cannot complete a pair.
    const char16_t next = index + 1 < end ? units[static_cast<std::size_t>(index + 1)] : 0;
    UInt8 encoded[4];
    CFIndex length = 0;
    CFIndex consumed = 1;
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // 0xD83C and 0xDFA4 give 0x10000 + 0xF000 + 0x3A4 = 0x1F3A4, which the lines below encode as
      // F0 9F 8E A4.
      const char32_t codePoint = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00);
      encoded[0] = static_cast<UInt8>(0xF0 | (codePoint >> 18));
      encoded[1] = static_cast<UInt8>(0x80 | ((codePoint >> 12) & 0x3F));
      encoded[2] = static_cast<UInt8>(0x80 | ((codePoint >> 6) & 0x3F));
      encoded[3] = static_cast<UInt8>(0x80 | (codePoint & 0x3F));
      length = 4;
      consumed = 2;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // The index stays on the surrogate, so the returned count is short of the range and tells
      // the caller where conversion stopped.
      if (lossByte == 0) break;
      encoded[0] = lossByte;
      length = 1;
    } else if (unit < 0x80) {
      encoded[0] = static_cast<UInt8>(unit);
      length = 1;
    } else if (unit < 0x800) {
      encoded[0] = static_cast<UInt8>(0xC0 | (unit >> 6));
      encoded[1] = static_cast<UInt8>(0x80 | (unit & 0x3F));
      length = 2;
    } else {
      encoded[0] = static_cast<UInt8>(0xE0 | (unit >> 12));
      encoded[1] = static_cast<UInt8>(0x80 | ((unit >> 6) & 0x3F));
      encoded[2] = static_cast<UInt8>(0x80 | (unit & 0x3F));
      length = 3;
    }
    // A null buffer turns the call into a measurement: maxBufLen is ignored and usedBufLen
    // receives the bytes that would be needed.
    if (buffer != nullptr) {
      // Tested before copying and before the counters move, so a character is written whole or not
      // at all: with three bytes left, a four-byte one ends the conversion.
      if (used + length > maxBufLen) break;
      std::memcpy(buffer + used, encoded, static_cast<std::size_t>(length));
    }
    used += length;
    index += consumed;
  }
  if (usedBufLen != nullptr) *usedBufLen = used;
  // The result is in units and usedBufLen in bytes: "rec" with U+1F3A4 returns 5 and uses 7 bytes.
  return index - range.location;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
  // The path is taken by its length, so it needs no terminating zero. Whether it exists on disk is
  // not looked at here; that is left to the calls that use the URL.
  if (buffer == nullptr || bufLen < 0) return nullptr;
  Object* url = audiosnap::standin::newObject(
      {Kind::url,
       1,
       {},
       std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen)),
       isDirectory != 0,
       nullptr});
  return reinterpret_cast<CFURLRef>(url);
}

// As the platform's: made once per directory, with the Info.plist as it was then, and kept for
// the life of the process; every later call hands back that bundle with one more reference.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  auto& world = audiosnap::standin::world();
  const Object* url = audiosnap::standin::liveObject(bundleURL, Kind::url, "CFBundleCreate");
  if (url == nullptr) return nullptr;
  if (!url->isDirectory) {
    audiosnap::standin::fault("CFBundleCreate: URL not marked as a directory");
    return nullptr;
  }
  // The key is the path text as given, so two spellings of one directory would count as two
  // bundles.
  const auto kept = world.bundles.find(url->path);
  if (kept != world.bundles.end()) {
    // This comes before any look at the disk, so the old bundle is returned even if the directory
    // has since changed or been removed.
    ++kept->second->references;
    return reinterpret_cast<CFBundleRef>(kept->second);
  }
  struct stat status {};
  // A failure is not remembered, so a directory that appears later can still be opened by the next
  // call.
  if (stat(url->path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  Object* identifier = audiosnap::standin::infoPlistIdentifier(url->path);
  ++world.simulation.bundlesCreated;
  Object* bundle =
      audiosnap::standin::newObject({Kind::bundle, 2, {}, url->path, true, identifier});
  world.bundles.emplace(url->path, bundle);
  return reinterpret_cast<CFBundleRef>(bundle);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  const Object* object =
      audiosnap::standin::liveObject(bundle, Kind::bundle, "CFBundleGetIdentifier");
  // Adds no reference: the identifier belongs to the bundle and must not be released by the
  // caller.
  return object == nullptr ? nullptr : reinterpret_cast<CFStringRef>(object->identifier);
}

// As the platform's: read anew at each call; a directory without an Info.plist, or none at all,
// gives an empty dictionary.
CFDictionaryRef CFBundleCopyInfoDictionaryInDirectory(CFURLRef bundleURL) {
  const Object* url =
      audiosnap::standin::liveObject(bundleURL, Kind::url, "CFBundleCopyInfoDictionaryInDirectory");
  if (url == nullptr) return nullptr;
  if (!url->isDirectory) {
    audiosnap::standin::fault(
        "CFBundleCopyInfoDictionaryInDirectory: URL not marked as a directory");
    return nullptr;
  }
  ++audiosnap::standin::simulation().infoDictionariesRead;
  Object* identifier = audiosnap::standin::infoPlistIdentifier(url->path);
  Object* dictionary =
      audiosnap::standin::newObject({Kind::dictionary, 1, {}, url->path, false, identifier});
  return reinterpret_cast<CFDictionaryRef>(dictionary);
}

CFTypeID CFDictionaryGetTypeID(void) {
  return static_cast<CFTypeID>(Kind::dictionary) + 1;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (bytes == nullptr && length > 0)) {
    audiosnap::standin::fault("CFDataCreate: no bytes for the length given");
    return nullptr;
  }
  Object* data = audiosnap::standin::newObject({Kind::data, 1, {}, {}, false, nullptr});
  if (length > 0)
    data->bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return reinterpret_cast<CFDataRef>(data);
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
  if (error != nullptr) *error = nullptr;
  const Object* bytes =
      audiosnap::standin::liveObject(data, Kind::data, "CFPropertyListCreateWithData");
  if (bytes == nullptr) return nullptr;
  if (options > kCFPropertyListMutableContainersAndLeaves) {
    audiosnap::standin::fault("CFPropertyListCreateWithData: unknown mutability option");
    return nullptr;
  }
  Object* list = audiosnap::standin::newPropertyList(bytes->bytes);
  if (list == nullptr) {
    if (error != nullptr) {
      *error = reinterpret_cast<CFErrorRef>(
          audiosnap::standin::newObject({Kind::error, 1, {}, {}, false, nullptr}));
    }
    return nullptr;
  }
  if (format != nullptr) {
    const std::size_t first = bytes->bytes.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    const char lead = first == std::string::npos ? '\0' : bytes->bytes[first];
    *format = lead == 'b'   ? kCFPropertyListBinaryFormat_v1_0
              : lead == '<' ? kCFPropertyListXMLFormat_v1_0
                            : kCFPropertyListOpenStepFormat;
  }
  return list;
}

// Keys compare by content, as the platform's string keys do; the value belongs to the dictionary.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
  const Object* dictionary =
      audiosnap::standin::liveObject(theDict, Kind::dictionary, "CFDictionaryGetValue");
  const Object* keyString =
      audiosnap::standin::liveObject(key, Kind::string, "CFDictionaryGetValue");
  // Both references are looked up before this test, so a call with two bad ones records a fault
  // for each.
  if (dictionary == nullptr || keyString == nullptr) return nullptr;
  // Another key, like a missing identifier, gives null without a fault. The value keeps its kind,
  // so the caller has to check its type before using it as a string.
  return keyString->units == audiosnap::standin::identifierKey().units ? dictionary->identifier
                                                                       : nullptr;
}

// Only the dataless-files policy of the calling thread is modelled: any other type or scope is
// a fault, as the layer has no business with it.
int getiopolicy_np(int iotype, int scope) {
  auto& simulation = audiosnap::standin::simulation();
  int result = -1;
  if (iotype != IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES || scope != IOPOL_SCOPE_THREAD) {
    audiosnap::standin::fault("getiopolicy_np: not the thread's dataless-files policy");
    errno = EINVAL;
  } else {
    result = audiosnap::standin::threadDatalessFilesPolicy;
  }
  simulation.ioPolicyCalls.push_back({iotype, scope, -1, result});
  return result;
}

int setiopolicy_np(int iotype, int scope, int policy) {
  auto& simulation = audiosnap::standin::simulation();
  int result = -1;
  if (iotype != IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES || scope != IOPOL_SCOPE_THREAD ||
      policy < IOPOL_MATERIALIZE_DATALESS_FILES_DEFAULT ||
      policy > IOPOL_MATERIALIZE_DATALESS_FILES_ON) {
    audiosnap::standin::fault("setiopolicy_np: not a dataless-files policy of the thread");
    errno = EINVAL;
  } else if (simulation.ioPolicySetFails) {
    errno = EPERM;
  } else {
    audiosnap::standin::threadDatalessFilesPolicy = policy;
    result = 0;
  }
  simulation.ioPolicyCalls.push_back({iotype, scope, policy, result});
  return result;
}

int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
  auto& simulation = audiosnap::standin::simulation();
  // Noted before the lookup, so the sizes of failed calls are recorded too.
  simulation.pathBufferSizes.push_back(buffersize);
  const auto found = simulation.executablePaths.find(pid);
  if (found == simulation.executablePaths.end()) {
    errno = ESRCH;
    return 0;
  }
  // The terminating zero needs room as well: a path of 48 characters takes a buffer of at least
  // 49. A path that does not fit is refused whole rather than cut short.
  if (found->second.size() + 1 > buffersize) {
    errno = ENOMEM;
    return 0;
  }
  std::memcpy(buffer, found->second.c_str(), found->second.size() + 1);
  return static_cast<int>(found->second.size());
}

void* objc_autoreleasePoolPush(void) {
  auto& world = audiosnap::standin::world();
  ++world.simulation.poolPushes;
  // The handle is a number dressed as a pointer, 16 for the first pool and 32 for the second:
  // never null, different for each pool and not to be read through.
  void* pool = reinterpret_cast<void*>(++world.poolsPushed * 16);
  world.simulation.openPools.push_back(pool);
  return pool;
}

void objc_autoreleasePoolPop(void* pool) {
  auto& simulation = audiosnap::standin::simulation();
  ++simulation.poolPops;
  // Popping a pool releases nothing in this simulation, so the number is what the code under test
  // still held at that moment. It is taken even when the pop turns out to be a fault.
  simulation.liveObjectsAtPop.push_back(audiosnap::standin::liveObjects());
  // Pools must close in the reverse order of opening. A wrong handle leaves the open ones in
  // place, so the test's final check sees them as well.
  if (simulation.openPools.empty() || simulation.openPools.back() != pool) {
    audiosnap::standin::fault("objc_autoreleasePoolPop: not the innermost open pool");
    return;
  }
  simulation.openPools.pop_back();
}

}  // extern "C"
