#!/usr/bin/python3
"""tallowby.exe's PE header and resources, field by field.

    windows_resources_test.py TALLOWBY_EXE ICON_DIR

ICON_DIR holds the Linux build's tallowby-<N>.png, which the icon group must carry
byte for byte (the same mark, rendered once).
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

EXE, ICON_DIR = sys.argv[1], sys.argv[2]
ICON_SIZES = [32, 16, 24, 48, 64, 256]
ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resources(pe, type_id):
    """[(name or id, language, bytes)] of one resource type."""
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            name = str(entry.name) if entry.name is not None else entry.id
            for language in entry.directory.entries:
                data = language.data.struct
                found.append((name, language.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_header(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(header.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(header.SizeOfStackReserve, 0x100000)
        self.assertEqual(header.SizeOfStackCommit, 0x1000)

    def test_only_these_resource_types(self):
        kinds = sorted(kind.id for kind in self.pe.DIRECTORY_ENTRY_RESOURCE.entries)
        rt = pefile.RESOURCE_TYPE
        self.assertEqual(kinds, sorted([rt["RT_ICON"], rt["RT_GROUP_ICON"], rt["RT_VERSION"],
                                        rt["RT_MANIFEST"]]))

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0))
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 1)
        self.assertEqual(fixed.FileSubtype, 0)

        string_tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                string_tables.extend(info.StringTable)
            elif info.Key == b"VarFileInfo":
                translations.extend(var.entry for var in info.Var)
        self.assertEqual(len(string_tables), 1)
        self.assertEqual(string_tables[0].LangID, b"000004b0")
        self.assertEqual(list(string_tables[0].entries.items()), [
            (b"CompanyName", b"tallowby"),
            (b"FileDescription", b"Tallowby"),
            (b"FileVersion", b"0.1.0"),
            (b"ProductName", b"Tallowby"),
            (b"ProductVersion", b"0.1.0"),
        ])
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_icon_group(self):
        groups = resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual([(name, language) for name, language, _ in groups], [(32512, 1033)])
        group = groups[0][2]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_SIZES)))
        images = {name: data for name, _, data in resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])}
        self.assertEqual(len(images), len(ICON_SIZES))
        for index, size in enumerate(ICON_SIZES):
            with self.subTest(size=size):
                width, height, colours, _, planes, bits, length, image_id = struct.unpack_from(
                    "<BBBBHHIH", group, 6 + 14 * index)
                self.assertEqual((width or 256, height or 256), (size, size))
                self.assertEqual((colours, planes, bits), (0, 1, 32))
                png = images[image_id]
                self.assertEqual(len(png), length)
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                png_width, png_height, depth, colour_type = struct.unpack_from(">IIBB", png, 16)
                # 8 bits for each of red, green, blue and alpha: 32 bits per pixel.
                self.assertEqual((png_width, png_height, depth, colour_type), (size, size, 8, 6))
                with open(f"{ICON_DIR}/tallowby-{size}.png", "rb") as rendered:
                    self.assertEqual(png, rendered.read())

    def test_manifest(self):
        manifests = resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual(len(manifests), 1)
        root = ElementTree.fromstring(manifests[0][2])
        self.assertEqual(root.tag, ASM + "assembly")
        self.assertEqual([child.tag for child in root], [ASM + "dependency", ASM3 + "application"])
        identities = root.findall(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(identities[0].attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })
        # DPI awareness: per monitor (v2) where Windows knows it, and the older form,
        # per monitor where known and system-wide before, for the others.
        settings = root.findall(f"{ASM3}application/{ASM3}windowsSettings")
        self.assertEqual(len(settings), 1)
        self.assertEqual([(child.tag, child.text) for child in settings[0]], [
            (SETTINGS_2005 + "dpiAware", "true/pm"),
            (SETTINGS_2016 + "dpiAwareness", "PerMonitorV2"),
        ])
        # No execution level anywhere in the document.
        text = manifests[0][2].decode("utf-8")
        for absent in ("trustInfo", "requestedExecutionLevel"):
            self.assertNotIn(absent, text)
    def test_starts_where_the_runtime_runs(self):
        # The WebView2 Runtime also runs on systems older than Windows 10 1607; a
        # function imported from a later one would stop the program before it starts.
        later = {b"GetDpiForWindow", b"GetDpiForSystem", b"AdjustWindowRectExForDpi",
                 b"SetThreadDpiAwarenessContext", b"SetProcessDpiAwarenessContext",
                 b"GetSystemMetricsForDpi"}
        imported = {entry.name for module in self.pe.DIRECTORY_ENTRY_IMPORT
                    for entry in module.imports if entry.name is not None}
        self.assertFalse(imported & later, imported & later)

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
