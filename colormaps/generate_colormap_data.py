#!/usr/bin/python3
"""Writes ColorMapData.cpp: the catalogue of built-in colour maps with the
stops of every map sampled from matplotlib.

Run once by hand with Debian's python3-matplotlib 3.6.3 when the catalogue
changes; the build only compiles the committed output.

    /usr/bin/python3 colormaps/generate_colormap_data.py [output]

Each sampled map has 64 stops: stop k is entry min(255, floor(256 k / 63)) of
the map's 256-entry lookup table, rounded to the nearest 32-bit float. Maps
marked OWN are the hand-written tables of OwnColorMapData.cpp.
"""

import os
import sys

import matplotlib
import numpy as np

EXPECTED_MATPLOTLIB = "3.6.3"
OWN = "own"

# (name, source, first stop, last stop) in catalogue order. The first and last
# stops of the sampled maps are checked against the generated values.
CATALOGUE = [
    ("blkCustom", OWN, None, None),
    ("viridis", "sampled", (0.267004, 0.004874, 0.329415), (0.993248, 0.906157, 0.143936)),
    ("plasma", "sampled", (0.050383, 0.029803, 0.527975), (0.940015, 0.975158, 0.131326)),
    ("inferno", "sampled", (0.001462, 0.000466, 0.013866), (0.988362, 0.998364, 0.644924)),
    ("magma", OWN, None, None),
    ("Greys", "sampled", (1, 1, 1), (0, 0, 0)),
    ("Purples", "sampled", (0.9882353, 0.9843137, 0.99215686), (0.24705882, 0, 0.49019608)),
    ("Blues", "sampled", (0.96862745, 0.9843137, 1), (0.03137255, 0.1882353, 0.41960785)),
    ("Greens", "sampled", (0.96862745, 0.9882353, 0.9607843), (0, 0.26666668, 0.105882354)),
    ("Oranges", "sampled", (1, 0.9607843, 0.92156863), (0.49803922, 0.15294118, 0.015686275)),
    ("Reds", "sampled", (1, 0.9607843, 0.9411765), (0.40392157, 0, 0.050980393)),
    ("YlOrBr", "sampled", (1, 1, 0.8980392), (0.4, 0.14509805, 0.023529412)),
    ("YlOrRd", "sampled", (1, 1, 0.8), (0.5019608, 0, 0.14901961)),
    ("OrRd", "sampled", (1, 0.96862745, 0.9254902), (0.49803922, 0, 0)),
    ("PuRd", "sampled", (0.96862745, 0.95686275, 0.9764706), (0.40392157, 0, 0.12156863)),
    ("RdPu", "sampled", (1, 0.96862745, 0.9529412), (0.28627452, 0, 0.41568628)),
    ("BuPu", "sampled", (0.96862745, 0.9882353, 0.99215686), (0.3019608, 0, 0.29411766)),
    ("GnBu", "sampled", (0.96862745, 0.9882353, 0.9411765), (0.03137255, 0.2509804, 0.5058824)),
    ("PuBu", "sampled", (1, 0.96862745, 0.9843137), (0.007843138, 0.21960784, 0.34509805)),
    ("YlGnBu", "sampled", (1, 1, 0.8509804), (0.03137255, 0.11372549, 0.34509805)),
    ("PuBuGn", "sampled", (1, 0.96862745, 0.9843137), (0.003921569, 0.27450982, 0.21176471)),
    ("BuGn", "sampled", (0.96862745, 0.9882353, 0.99215686), (0, 0.26666668, 0.105882354)),
    ("YlGn", "sampled", (1, 1, 0.8980392), (0, 0.27058825, 0.16078432)),
    ("binary", "sampled", (1, 1, 1), (0, 0, 0)),
    ("gist_yarg", "sampled", (1, 1, 1), (0, 0, 0)),
    ("gist_gray", "sampled", (0, 0, 0), (1, 1, 1)),
    ("gray", "sampled", (0, 0, 0), (1, 1, 1)),
    ("bone", "sampled", (0, 0, 0), (1, 1, 1)),
    ("pink", "sampled", (0.1178, 0, 0), (1, 1, 1)),
    ("spring", "sampled", (1, 0, 1), (1, 1, 0)),
    ("summer", "sampled", (0, 0.5, 0.4), (1, 1, 0.4)),
    ("autumn", "sampled", (1, 0, 0), (1, 1, 0)),
    ("winter", "sampled", (0, 0, 1), (0, 1, 0.5)),
    ("cool", "sampled", (0, 1, 1), (1, 0, 1)),
    ("Wistia", "sampled", (0.89411765, 1, 0.47843137), (0.9882353, 0.49803922, 0)),
    ("hot", "sampled", (0.0416, 0, 0), (1, 1, 1)),
    ("afmhot", "sampled", (0, 0, 0), (1, 1, 1)),
    ("gist_heat", "sampled", (0, 0, 0), (1, 1, 1)),
    ("copper", "sampled", (0, 0, 0), (1, 0.7812, 0.4975)),
    ("PiYG", "sampled", (0.5568628, 0.003921569, 0.32156864), (0.15294118, 0.39215687, 0.09803922)),
    ("PRGn", "sampled", (0.2509804, 0, 0.29411766), (0, 0.26666668, 0.105882354)),
    ("BrBG", "sampled", (0.32941177, 0.1882353, 0.019607844), (0, 0.23529412, 0.1882353)),
    ("PuOr", "sampled", (0.49803922, 0.23137255, 0.03137255), (0.1764706, 0, 0.29411766)),
    ("RdGy", "sampled", (0.40392157, 0, 0.12156863), (0.101960786, 0.101960786, 0.101960786)),
    ("RdBu", "sampled", (0.40392157, 0, 0.12156863), (0.019607844, 0.1882353, 0.38039216)),
    ("RdYlBu", OWN, None, None),
    ("RdYlGn", "sampled", (0.64705884, 0, 0.14901961), (0, 0.40784314, 0.21568628)),
    ("Spectral", "sampled", (0.61960787, 0.003921569, 0.25882354), (0.36862746, 0.30980393, 0.63529414)),
    ("coolwarm", "sampled", (0.2298057, 0.29871798, 0.75368315), (0.70567316, 0.01555616, 0.1502328)),
    ("bwr", "sampled", (0, 0, 1), (1, 0, 0)),
    ("seismic", "sampled", (0, 0, 0.3), (0.5, 0, 0)),
    ("ocean", "sampled", (0, 0.5, 0), (1, 1, 1)),
    ("gist_earth", "sampled", (0, 0, 0), (0.9922, 0.9843, 0.9843)),
    ("terrain", "sampled", (0.2, 0.2, 0.6), (1, 1, 1)),
    ("gist_stern", "sampled", (0, 0, 0), (1, 1, 1)),
    ("gnuplot", "sampled", (0, 0, 0), (1, 1, 0)),
    ("gnuplot2", "sampled", (0, 0, 0), (1, 1, 1)),
    ("CMRmap", "sampled", (0, 0, 0), (1, 1, 1)),
    ("cubehelix", "sampled", (0, 0, 0), (1, 1, 1)),
    ("brg", "sampled", (0, 0, 1), (0, 1, 0)),
    ("hsv", "sampled", (1, 0, 0), (1, 0, 0.09375)),
    ("gist_rainbow", "sampled", (1, 0, 0.16), (1, 0, 0.75)),
    ("rainbow", "sampled", (0.5, 0, 1), (1, 1.2246469e-16, 6.123234e-17)),
    ("jet", "sampled", (0, 0, 0.5), (0.5, 0, 0)),
    ("nipy_spectral", "sampled", (0, 0, 0), (0.8, 0.8, 0.8)),
    ("gist_ncar", "sampled", (0, 0, 0.502), (0.9961, 0.9725, 0.9961)),
]

SAMPLED_STOPS = 64
TABLE_SIZE = 256

# Maps whose tables are equal: the second name shares the first one's table.
IDENTICAL = [("binary", "gist_yarg"), ("gist_gray", "gray")]


def identifier(name):
    """C++ constant name of a map's table: "gist_yarg" -> kGistYarg."""
    return "k" + "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def sample(name):
    """The map's stops as float32 RGB rows."""
    colormap = matplotlib.colormaps[name]
    if colormap.N != TABLE_SIZE:
        sys.exit(f"{name}: lookup table has {colormap.N} entries, expected {TABLE_SIZE}")
    entries = [min(TABLE_SIZE - 1, (TABLE_SIZE * k) // (SAMPLED_STOPS - 1)) for k in range(SAMPLED_STOPS)]
    rgba = np.array([colormap(j) for j in entries], dtype=np.float64)
    if not np.all(rgba[:, 3] == 1.0):
        sys.exit(f"{name}: not opaque")
    return rgba[:, :3].astype(np.float32)


def check_ends(name, rows, first, last):
    for label, row, expected in (("first", rows[0], first), ("last", rows[-1], last)):
        if not np.array_equal(row, np.array(expected, dtype=np.float32)):
            sys.exit(f"{name}: {label} stop {row.tolist()} differs from {expected}")


def literal(value):
    """Nine significant digits, enough to read back as the same float32, as a C++ float literal."""
    text = "%.9g" % value
    if np.float32(text) != value:
        sys.exit(f"{value!r} does not round-trip through {text}")
    if not any(c in text for c in ".en"):
        text += ".0"
    return text + "f"


def render(tables, aliases):
    lines = [
        "// Generated by colormaps/generate_colormap_data.py from matplotlib "
        f"{EXPECTED_MATPLOTLIB}; do not edit.",
        '#include "colormaps/ColorMapTables.h"',
        "",
        "namespace Lumivex::ColorMapTables {",
        "",
        "namespace {",
        "",
        "// One line per stop.",
        "// clang-format off",
    ]
    for name, rows in tables.items():
        lines.append(f"// {name}")
        lines.append(f"constexpr Rgb {identifier(name)}[] = {{")
        for row in rows:
            lines.append("    {" + ", ".join(literal(v) for v in row) + "},")
        lines.append("};")
        lines.append("")
    lines.append("// clang-format on")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("constinit const std::array<Entry, kCount> kCatalogue = {{")
    for name, _, _, _ in CATALOGUE:
        lines.append(f'    {{"{name}", {identifier(aliases.get(name, name))}}},')
    lines.append("}};")
    lines.append("")
    lines.append("}  // namespace Lumivex::ColorMapTables")
    return "\n".join(lines) + "\n"


def main():
    if matplotlib.__version__ != EXPECTED_MATPLOTLIB:
        sys.exit(f"matplotlib {matplotlib.__version__} found, the committed data comes from {EXPECTED_MATPLOTLIB}")
    tables = {}
    for name, source, first, last in CATALOGUE:
        if source == OWN:
            continue
        rows = sample(name)
        check_ends(name, rows, first, last)
        if np.any(rows < 0) or np.any(rows > 1):
            sys.exit(f"{name}: channel outside 0..1")
        tables[name] = rows
    # A table equal to an earlier one is stored once; only the expected pairs may be equal.
    aliases = {}
    names = list(tables)
    for i, name in enumerate(names):
        for earlier in names[:i]:
            if earlier not in aliases and np.array_equal(tables[earlier], tables[name]):
                aliases[name] = earlier
                break
    if sorted(aliases.items()) != sorted((b, a) for a, b in IDENTICAL):
        sys.exit(f"equal tables {aliases} differ from the expected {IDENTICAL}")
    for name in aliases:
        del tables[name]
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "ColorMapData.cpp")
    with open(output, "w", encoding="ascii") as f:
        f.write(render(tables, aliases))


if __name__ == "__main__":
    main()
