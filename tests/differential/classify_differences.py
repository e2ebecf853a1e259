#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Gives each entry of a node_differences.json list (as written by url_differential.js
# --write-differences) the reason of its known cause, found by pattern; entries of no known cause
# keep "TODO" and are printed, to be looked at by hand. usage: classify_differences.py <list.json>
import collections
import json
import sys

path=sys.argv[1]
d=json.load(open(path))
R={
'caret':"'^' is in the path percent-encode set of the current standard (web-platform-tests expect %5E in paths); node 20 leaves it as it is",
'space':"a space just before '?' or '#' in an opaque path becomes %20 in the current standard (web-platform-tests 'non-special:opaque  ?hi'); node 20 keeps the space",
'xn':"an ASCII domain is only lower-cased by the current standard, its 'xn--' labels are not checked (web-platform-tests 'Domain is ASCII, but a label is invalid IDNA'); node 20 refuses invalid Punycode there (in the input or in the base)",
'bidi':"UTS #46 CheckBidi: in a domain with a right-to-left label, a label mixing left-to-right text (or starting with a digit) with right-to-left letters breaks the RFC 5893 bidi rule; libidn2 refuses it as the standard asks, node 20 accepts it",
'opaque':"node 20 resolves a reference containing '#' against a base with an opaque path; the standard resolves only references that start with '#' (web-platform-tests: 'i' against 'sc:sd' fails)",
'dots':"node 20 mishandles dot segments: it leaves segments such as '.x/../' unresolved, and drops the empty last segment that a final '..' leaves ('sc:/..' is 'sc:/' by the standard's path state)",
'drive':"node 20 treats the base's first path segment 'C:[' as a Windows drive letter; the standard keeps only a segment of exactly a letter and ':'",
}
def space_fix(o):
    # undo the standard's %20 before the first '?' or '#' of an opaque path
    for mark in ('%20?','%20#'):
        k=o.find(mark)
        if k>=0: return o[:k]+' '+o[k+3:]
    return o
cat=collections.Counter()
for e in d:
    o=e['ours']; n=e['node']; i=e['input']; b=e['base'] or ''
    if o.replace('%5E','^')==n or space_fix(o).replace('%5E','^')==n and '^' in i:
        r='caret' if o.replace('%5E','^')==n else 'space'
    elif not o.startswith('failure') and space_fix(o)==n: r='space'
    elif n=='failure' and 'xn--' in (o+b).lower(): r='xn'
    elif o=='failure: missing scheme' and '#' in i: r='opaque'
    elif any('\u0590'<=ch<='\u08ff' for ch in i+b) and o.startswith('failure'): r='bidi'
    elif not o.startswith('failure') and not n.startswith('failure') and ('..' in i or '/.' in i or '%2e' in i.lower()): r='dots'
    elif 'C:[' in b: r='drive'
    else:
        print('UNCLASSIFIED', ascii(e)); r=None
    cat[r]+=1
    e['reason']=R[r] if r else 'TODO'
json.dump(d,open(path,'w'),indent=2,ensure_ascii=False); open(path,'a').write('\n')
print(cat)
