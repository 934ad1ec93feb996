"""The suite's tool table as the build wrote it (suite.json, from src/suite/registry.cpp).

The end-to-end scripts take every tool, place and figure from here, so a tool added to
the table is in their expectations with no edit of theirs. CTest gives the file's path
in TALLOWBY_SUITE; run by hand, the scripts look for it in the checkout's build/.
"""

import json
import os

_HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.environ.get("TALLOWBY_SUITE") or os.path.join(_HERE, "..", "..", "build", "suite.json")

with open(PATH, encoding="utf-8") as _file:
    TABLE = json.load(_file)

TOOLS = TABLE["tools"]                          # in the suite's order
KEYS = tuple(tool["key"] for tool in TOOLS)
BY_KEY = {tool["key"]: tool for tool in TOOLS}
CARDS = sorted(TOOLS, key=lambda tool: tool["card"]["order"])  # as the page lays them out
FIGURES = TABLE["figures"]
# The Summary's own figures, in the order of its JSON.
SUMMARY_FIGURES = [figure for figure in FIGURES if figure["holder"] == "summary"]


def all_but(*left_out):
    """Every tool's key but those `left_out`, in the suite's order: the tools a test
    installs when it leaves some out on purpose."""
    unknown = set(left_out) - set(KEYS)
    if unknown:
        raise KeyError("not in the suite: %s" % ", ".join(sorted(unknown)))
    return tuple(key for key in KEYS if key not in left_out)


def summary_keys():
    """The members of get_summary's object, in order."""
    return (["business_name", "currency"] + [figure["field"] for figure in SUMMARY_FIGURES]
            + ["has_" + key for key in KEYS] + ["installed_count"])


def is_count(figure):
    """A count is a whole number in the JSON; every other Summary figure an amount."""
    return figure["measure"] == "count"


def active(count, of=None):
    """What the page says of how many tools are installed."""
    return "%d of %d tools installed" % (count, len(TOOLS) if of is None else of)


def database(key):
    """The tool's database below the data folder: "<identifier>/<file>"."""
    return BY_KEY[key]["identifier"] + "/" + BY_KEY[key]["database"]


def program(key):
    """The tool's program below the program root (Linux: no suffix)."""
    return BY_KEY[key]["program_folder"] + "/" + BY_KEY[key]["program"]
