#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Gives each entry of a reference_differences.json list (as written by url_differential.js
# --write-differences) the reason of its known cause, found by pattern; entries of no known cause
# keep "TODO" and are printed, to be looked at by hand. usage: classify_differences.py <list.json>
import collections
import json
import sys

REASONS = {
    'bidi-ascii': "UTS #46 CheckBidi applies the RFC 5893 bidi rule to every label of a domain that "
                  "has a right-to-left label, ASCII labels included (a label there must start with a "
                  "letter and end with a letter or digit); libidn2 checks only the labels it converts, "
                  "so an ASCII label such as '!1' or '2' beside a right-to-left one is accepted here",
}


def is_rtl(ch):
    return '\u0590' <= ch <= '\u08ff' or '\ufb1d' <= ch <= '\ufdff' or '\ufe70' <= ch <= '\ufeff'


def cause(entry):
    text = entry['input'] + (entry['base'] or '')
    if entry['reference'] == 'failure' and not entry['ours'].startswith('failure') and \
            any(is_rtl(ch) for ch in text):
        return 'bidi-ascii'
    return None


def main():
    path = sys.argv[1]
    entries = json.load(open(path, encoding='utf-8'))
    counts = collections.Counter()
    for entry in entries:
        found = cause(entry)
        if found is None:
            print('UNCLASSIFIED', ascii(entry))
        counts[found] += 1
        entry['reason'] = REASONS[found] if found else 'TODO'
    with open(path, 'w', encoding='utf-8') as out:
        json.dump(entries, out, indent=2, ensure_ascii=False)
        out.write('\n')
    print(dict(counts))


main()
