"""A reader of the pieces of a PE file (Windows .exe/.dll) that a release must
get right: machine, subsystem, time stamps, imports, exports and the version
resource. Only what the release checks need; every malformed structure raises.
"""
import struct

MACHINES = {0x014C: "x86", 0x8664: "x64"}
RT_VERSION = 16


class PeError(Exception):
    pass


def _utf16z(buf, off):
    end = off
    while buf[end:end + 2] != b"\0\0":
        end += 2
        if end >= len(buf):
            raise PeError("unterminated UTF-16 text")
    return buf[off:end].decode("utf-16-le"), end + 2


def _align4(n):
    return (n + 3) & ~3


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe + 4
        self.machine, nsections, self.timestamp, _, _, optsize, self.characteristics = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic not in (0x10B, 0x20B):
            raise PeError("unknown optional header 0x%X" % magic)
        self.pe32plus = magic == 0x20B
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        ndirs_at = opt + (108 if self.pe32plus else 92)
        ndirs = struct.unpack_from("<I", data, ndirs_at)[0]
        self.dirs = [struct.unpack_from("<II", data, ndirs_at + 4 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsections):
            at = opt + optsize + 40 * i
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva):
        for vaddr, size, rawptr, rawsize in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rawsize:
                    raise PeError("RVA 0x%X lies in no file data" % rva)
                return rawptr + rva - vaddr
        raise PeError("RVA 0x%X lies in no section" % rva)

    def directory(self, index):
        rva, size = self.dirs[index] if index < len(self.dirs) else (0, 0)
        return (self.offset(rva), size) if rva else (None, 0)

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imported_dlls(self):
        """Names of the DLLs in the import table and in the delay-load table."""
        names = []
        at, _ = self.directory(1)
        while at is not None:
            ilt, _, _, name, iat = struct.unpack_from("<IIIII", self.data, at)
            if not (ilt or name or iat):
                break
            names.append(self.cstring(name))
            at += 20
        at, _ = self.directory(13)
        while at is not None:
            attrs, name = struct.unpack_from("<II", self.data, at)
            if not name:
                break
            names.append(self.cstring(name))
            at += 32
        return names

    def export_directory(self):
        """(time stamp, exported names), or None without an export table."""
        at, _ = self.directory(0)
        if at is None:
            return None
        stamp = struct.unpack_from("<I", self.data, at + 4)[0]
        count, names_rva = struct.unpack_from("<I", self.data, at + 24)[0], struct.unpack_from("<I", self.data, at + 32)[0]
        names = [self.cstring(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]) for i in range(count)]
        return stamp, names

    def debug_stamps(self):
        at, size = self.directory(6)
        if at is None:
            return []
        return [struct.unpack_from("<I", self.data, at + 28 * i + 4)[0] for i in range(size // 28)]

    def _resource_dir(self, base, rel, stamps):
        at = base + rel
        _, stamp, _, _, named, ids = struct.unpack_from("<IIHHHH", self.data, at)
        stamps.append(stamp)
        entries = []
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            entries.append((name, target))
        return entries

    def resources(self):
        """{(type, name, language): bytes} for resources named by number, and
        the time stamps of every resource directory."""
        base, _ = self.directory(2)
        found, stamps = {}, []
        if base is None:
            return found, stamps

        def walk(rel, path):
            for name, target in self._resource_dir(base, rel, stamps):
                key = path + (name if not name & 0x80000000 else None,)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size, _, _ = struct.unpack_from("<IIII", self.data, base + target)
                    at = self.offset(rva)
                    found[key] = self.data[at:at + size]

        walk(0, ())
        return found, stamps


class VersionNode:
    def __init__(self, key, value, children):
        self.key, self.value, self.children = key, value, children

    def child(self, key):
        matches = [c for c in self.children if c.key == key]
        return matches[0] if len(matches) == 1 else None


def _version_node(buf, off):
    length, value_length, kind = struct.unpack_from("<HHH", buf, off)
    if length < 6 or off + length > len(buf):
        raise PeError("version node of bad length %d" % length)
    end = off + length
    key, p = _utf16z(buf, off + 6)
    p = _align4(p)
    if kind == 1:  # text; the length counts UTF-16 units, the terminator included
        value = buf[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = buf[p:p + value_length]
        p += value_length
    p = _align4(p)
    children = []
    while p < end:
        child, child_end = _version_node(buf, p)
        children.append(child)
        p = _align4(child_end)
    return VersionNode(key, value, children), end


class VersionInfo:
    """A parsed VS_VERSIONINFO: the fixed numbers, the string blocks by name
    ({block: {field: text}}) and the translation pairs."""

    def __init__(self, data):
        root, _ = _version_node(data, 0)
        if root.key != "VS_VERSION_INFO":
            raise PeError("version resource named %r" % root.key)
        fixed = root.value
        if len(fixed) != 52 or struct.unpack_from("<I", fixed, 0)[0] != 0xFEEF04BD:
            raise PeError("no VS_FIXEDFILEINFO")
        words = struct.unpack_from("<13I", fixed, 0)
        self.file_version = (words[2] >> 16, words[2] & 0xFFFF, words[3] >> 16, words[3] & 0xFFFF)
        self.product_version = (words[4] >> 16, words[4] & 0xFFFF, words[5] >> 16, words[5] & 0xFFFF)
        self.file_type = words[9]
        self.strings, self.translations = {}, []
        for node in root.children:
            if node.key == "StringFileInfo":
                for block in node.children:
                    self.strings[block.key] = {f.key: f.value for f in block.children}
            elif node.key == "VarFileInfo":
                for var in node.children:
                    if var.key == "Translation":
                        self.translations += [struct.unpack_from("<HH", var.value, i) for i in range(0, len(var.value), 4)]


def version_info(pe):
    """The version resource (there must be exactly one), parsed."""
    found, _ = pe.resources()
    versions = [data for key, data in found.items() if key[0] == RT_VERSION]
    if len(versions) != 1:
        raise PeError("%d version resources" % len(versions))
    return VersionInfo(versions[0])
