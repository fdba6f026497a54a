#!/usr/bin/env bash
# Checks that the texts a person reads go through Qt's translation functions and that every
# catalogue in translations/ translates all of them, with the same %1/%n arguments.
#
# After adding or changing a text, bring the catalogues up to date with the sources, then
# translate the new entries (Qt Linguist: `linguist translations/voxendo_de.ts`):
#
#   scripts/check-translations.sh --update
#
# which runs, for each translations/*.ts (no obsolete entries, no line numbers, so diffs stay
# small):
#   lupdate -locations none -no-obsolete -no-ui-lines -extensions cpp,h,qml src -ts <file>
#
# Exit status: 0 when everything is translated, 1 with the missing texts listed otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Qt 6 tools; a plain `lupdate` on PATH may be Qt 5's.
qtbin=/usr/lib/qt6/bin
[ -x "$qtbin/lupdate" ] || [ -n "${LUPDATE:-}" ] || scripts/deps.sh build
LUPDATE=${LUPDATE:-$([ -x "$qtbin/lupdate" ] && echo "$qtbin/lupdate" || command -v lupdate)}
lupdate_options=(-locations none -no-obsolete -no-ui-lines -extensions cpp,h,qml)
# The development server's texts are for developers, not for a person using Voxendo.
sources=(src)

update() { # update TS-FILE
  "$LUPDATE" -silent "${lupdate_options[@]}" "${sources[@]}" -ts "$1" >/dev/null
}

if [ "${1:-}" = --update ]; then
  for ts in translations/*.ts; do
    update "$ts"
    echo "updated $ts"
  done
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

for ts in translations/*.ts; do
  cp "$ts" "$tmp/current.ts"
  update "$tmp/current.ts"
  python3 - "$ts" "$tmp/current.ts" <<'PY' || status=1
import re, sys, xml.etree.ElementTree as ET
committed, current = sys.argv[1], sys.argv[2]

def messages(path):
    for context in ET.parse(path).getroot().iter('context'):
        name = context.findtext('name')
        for message in context.iter('message'):
            yield name, message

def arguments(text):
    return sorted(set(re.findall(r'%(?:n|L?\d+)', text or '')))

problems = []
for context, message in messages(current):
    source = message.findtext('source')
    translation = message.find('translation')
    forms = [f.text for f in translation.iter('numerusform')] if message.get('numerus') == 'yes' \
        else [translation.text]
    if translation.get('type') == 'unfinished' or not all(forms):
        problems.append(f'{context}: "{source}" is not translated')
        continue
    for form in forms:
        if arguments(form) != arguments(source):
            problems.append(f'{context}: "{source}" has other arguments in its translation: "{form}"')

stale = {(c, m.findtext('source')) for c, m in messages(committed)} \
    - {(c, m.findtext('source')) for c, m in messages(current)}
for context, source in sorted(stale):
    print(f'{committed}: note: "{source}" ({context}) is no longer in the sources', file=sys.stderr)

for p in problems:
    print(f'{committed}: {p}', file=sys.stderr)
sys.exit(1 if problems else 0)
PY
done

# What lupdate cannot see: a text bound to a plain string, not wrapped in qsTr()/tr().
python3 - <<'PY' || status=1
import pathlib, re, sys
# Names, not words: shown the same in every language.
allowed = {'Voxendo', 'sk-...'}
qml_property = re.compile(
    r'^\s*(?:text|title|placeholderText|buttonText|message|subtitle|description|label|'
    r'Accessible\.(?:name|description)|ToolTip\.text)\s*:\s*(.*)$')
wrapped = re.compile(r'qsTr(?:anslate|Id)?\s*\((?:\s*"(?:[^"\\]|\\.)*"\s*,?\s*\+?)+')
literal = re.compile(r'"((?:[^"\\]|\\.)*)"')
# Widgets and dialogs that C++ fills with a text a person reads.
cpp_sink = re.compile(
    r'(?:setText|setInformativeText|setWindowTitle|setToolTip|addAction|addButton|setLabel|'
    r'setPlaceholderText)\(\s*QString(?:Literal|::fromUtf8|::fromLatin1)?\(\s*"((?:[^"\\]|\\.)*)"')
found = []
for path in sorted(pathlib.Path('src').rglob('*.qml')):
    for number, line in enumerate(path.read_text().splitlines(), 1):
        match = qml_property.match(line)
        if not match or line.lstrip().startswith('//'):
            continue
        rest = wrapped.sub('', match.group(1))
        for text in literal.findall(rest):
            if re.search(r'[A-Za-z]', text) and text not in allowed:
                found.append(f'{path}:{number}: "{text}" is not wrapped in qsTr()')
for path in sorted(pathlib.Path('src').rglob('*.cpp')):
    if 'devserver' in path.parts:
        continue
    for number, line in enumerate(path.read_text().splitlines(), 1):
        for text in cpp_sink.findall(line):
            if re.search(r'[A-Za-z]', text) and text not in allowed:
                found.append(f'{path}:{number}: "{text}" is not wrapped in tr()')
for f in found:
    print(f, file=sys.stderr)
sys.exit(1 if found else 0)
PY

if [ $status -ne 0 ]; then
  echo "check-translations: wrap each text named above in qsTr()/tr(), run" \
    "scripts/check-translations.sh --update and translate what is new" >&2
fi
exit $status
