/*
 * On Linux, extended attributes are read into a map, which the copy uses to learn what to set,
 * what to remove and whether it worked. Results of single changes are ignored; reading `to` back
 * decides. Elsewhere the map is empty and the copy gives true.
 */
#include "persistence/file_attributes.hpp"

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

std::map<std::string, std::string> attributes_of(int fd) {
  std::map<std::string, std::string> attributes;
#if defined(__linux__)
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return attributes;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    // ERANGE means the list grew between the two calls, so the size is asked again.
    if (errno != ERANGE) return attributes;
  }
  for (std::size_t at = 0; at < names.size();) {
    const char* attribute = names.data() + at;
    // Names stand NUL-terminated in a row: "user.a" at 0 puts the next at 7.
    at += std::strlen(attribute) + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, attribute, nullptr, 0);
      // An attribute that is gone or unreadable by now is left out.
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, attribute, value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        attributes[attribute] = value;
        break;
      }
      if (errno != ERANGE) break;
    }
  }
#else
  (void)fd;
#endif
  return attributes;
}

bool copy_attributes(int from, int to) {
  bool same = true;
#if defined(__linux__)
  const auto wanted = attributes_of(from);
  for (const auto& [attribute, value] : wanted)
    ::fsetxattr(to, attribute.c_str(), value.data(), value.size(), 0);
  for (const auto& [attribute, value] : attributes_of(to))
    if (wanted.count(attribute) == 0) ::fremovexattr(to, attribute.c_str());
  same = attributes_of(to) == wanted;
  // Flags come last, since an immutable flag on `to` would block the attribute changes.
  int flags = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) == 0) {
    const int settable = flags & FS_FL_USER_MODIFIABLE;
    int got = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &got) != 0) got = 0;
    if ((got & FS_FL_USER_MODIFIABLE) != settable) {
      // Only modifiable bits change: with mask 0011, got 0101 and settable 0010 give 0110.
      int want = (got & ~FS_FL_USER_MODIFIABLE) | settable;
      ::ioctl(to, FS_IOC_SETFLAGS, &want);
      if (::ioctl(to, FS_IOC_GETFLAGS, &got) != 0) got = 0;
    }
    same = same && (got & FS_FL_USER_MODIFIABLE) == settable;
  }
#else
  (void)from;
  (void)to;
#endif
  return same;
}
