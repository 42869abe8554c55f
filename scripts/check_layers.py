#!/usr/bin/env python3
"""Fails when an include points up a ladder of folders, or a program includes what it must not.

The engine's folders form a ladder; a folder may include its own folder and any folder below it:
Base, Platform, Core, Scanning, Removal, Automation, Shredder. The engine never includes the agent, the
app or Qt. The agent includes the engine only, never the app or Qt.

The app's folders form a second ladder above the whole engine: Platform, Style, Model, Shell, Screens.
The model is Qt Core only: it never includes Qt's GUI, widget, chart or SVG modules.
The shell and the screens reach the engine through the model: of the engine they include only record types,
formatting helpers and path text (SCREEN_ENGINE_ALLOWED), never a service.

The area models stand alone: an area's files include the shared core and no other area's header (Smart Care
alone includes the areas its one scan composes, SMART_CARE_READS); the core's own files (AppModel*) make and
wire the areas. A screen folder includes the shared core and its own area's model only (SCREEN_AREA_MODELS)
and names no other area's model (`cleanupModel()` in Screens/Apps).

The chalk style and the application palette draw every control: the screens and the shell set no style
sheet, and a screen paints only the one-off drawings named in SCREEN_DRAWINGS; every other painted control
lives once in Style/Widgets.

Every include of our own names its folder ("VoradezEdad/Core/Paths.hpp", "KelvaraApp/Model/AppModel.hpp"),
so the check needs nothing but the text of the sources.

Usage: check_layers.py [SOURCE_ROOT]   (default: the Sources folder beside this script's folder)
"""
import os
import re
import sys

ENGINE = ["Base", "Platform", "Core", "Scanning", "Removal", "Automation", "Shredder"]
APP = ["Platform", "Style", "Model", "Shell", "Screens"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc")
PROGRAMS = ("KelvaraAgent/", "KelvaraApp/")
QT_MODULE = re.compile(r"Qt[A-Z]\w*/")
QT_CLASS = re.compile(r"Q[A-Z]\w*$")
# What the shell and the screens may include of the engine: records, formatting helpers and path text.
SCREEN_ENGINE_ALLOWED = ("VoradezEdad/Base/", "VoradezEdad/Core/Models.hpp", "VoradezEdad/Core/AppConfig.hpp",
                         "VoradezEdad/Core/Paths.hpp", "VoradezEdad/Platform/PathText.hpp",
                         "VoradezEdad/Platform/DateFormat.hpp", "VoradezEdad/Removal/CleanPlan.hpp",
                         "VoradezEdad/Automation/ScheduleRule.hpp", "VoradezEdad/Scanning/MaintenanceTask.hpp",
                         "VoradezEdad/Shredder/ShredderSettings.hpp", "VoradezEdad/Core/VolumeSpace.hpp",
                         "VoradezEdad/Core/PermissionKind.hpp", "VoradezEdad/Automation/SpaceForecast.hpp",
                         "VoradezEdad/Automation/GrowthReport.hpp", "VoradezEdad/Shredder/ShredEvent.hpp")
# The area models, by the name their header and accessor carry (CleanupModel.hpp, cleanupModel()).
AREAS = ("Cleanup", "SmartCare", "Apps", "Protection", "Automation", "Setup", "Shredder")
AREA_MODEL = re.compile(r"KelvaraApp/Model/(\w+)Model\.hpp$")
AREA_ACCESSOR = re.compile(r"\b(" + "|".join(a[0].lower() + a[1:] for a in AREAS) + r")Model\(\)")
# The core's own files, which make the areas and wire them to one another.
CORE_FILE = re.compile(r"AppModel\w*\.(hpp|cpp)$")
# The areas Smart Care's one scan composes, whose public actions it calls.
SMART_CARE_READS = ("Cleanup", "Protection", "Apps")
# The area model each screen folder is handed (the shared core goes everywhere; Shared takes none).
SCREEN_AREA_MODELS = {"Cleanup": ("Cleanup",), "Shared": (), "SmartCare": ("SmartCare",),
                      "Protection": ("Protection",), "Apps": ("Apps",), "Shredder": ("Shredder",),
                      "Automation": ("Automation",), "Setup": ("Setup",)}
# The one-off drawings a screen may paint itself, by class; every other painted control is in Style/Widgets.
SCREEN_DRAWINGS = {"HeroBadge": "Smart Care's hero badge", "GrowthBar": "the insights' growth bar",
                   "FooterBar": "the cleanup footer's ground", "HeaderBand": "the onboarding band",
                   "ScanTicker": "the scan ticker"}
UNSTYLED_FOLDERS = ("Shell", "Screens")
STYLE_SHEET = re.compile(r"\bsetStyleSheet\s*\(")
PAINT_EVENT = re.compile(r"\bpaintEvent\s*\(")
CLASS_OPENING = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;]*$")
QUALIFIED_PAINT = re.compile(r"\b(\w+)::paintEvent\s*\(")
QT_MODULES_NOT_IN_MODEL = ("QtGui/", "QtWidgets/", "QtCharts/", "QtSvg/", "QtSvgWidgets/", "QtOpenGL/",
                           "QtOpenGLWidgets/", "QtPrintSupport/")


def is_qt(target):
    return QT_MODULE.match(target) or QT_CLASS.match(target)


def engine_problem(target, quote, own, rel):
    if target.startswith(PROGRAMS) or is_qt(target):
        return f"the engine includes {target}, which belongs to a program above it"
    if quote == "<":
        return None
    if not target.startswith("VoradezEdad/"):
        return f"\"{target}\" does not name its folder (write \"VoradezEdad/<Folder>/...\")"
    folder = target.split("/")[1]
    if folder not in ENGINE:
        return f"\"{target}\" is not in an engine folder"
    if ENGINE.index(folder) > ENGINE.index(own):
        return f"{own} includes {folder} (\"{target}\"), a higher folder"
    return None


def agent_problem(target, quote, own, rel):
    if target.startswith("KelvaraApp/") or is_qt(target):
        return f"the agent includes {target}, which belongs to the app"
    return None


def screen_area(rel):
    """The area folder of a file under Screens/ (KelvaraApp/Screens/<area>/...)."""
    parts = rel.replace(os.sep, "/").split("/")
    return parts[2] if len(parts) > 3 and parts[1] == "Screens" else None


def model_area(rel):
    """The area a file of Model/ belongs to (CleanupModel.cpp: Cleanup), or None for the core's pieces."""
    name = os.path.basename(rel)
    for area in AREAS:
        if name.startswith(area + "Model."):
            return area
    return None


def area_model_problem(target, rel):
    model = AREA_MODEL.search(target)
    if not model or model.group(1) not in AREAS:
        return None
    included = model.group(1)
    if CORE_FILE.search(rel):
        return None
    own = model_area(rel)
    if included == own or (own == "SmartCare" and included in SMART_CARE_READS):
        return None
    who = f"the {own} area" if own else os.path.basename(rel)
    return f"{who} includes the {included} area's model \"{target}\": share it through the core"


def app_problem(target, quote, own, rel):
    if (own in ("Shell", "Screens") and target.startswith("VoradezEdad/")
            and not target.startswith(SCREEN_ENGINE_ALLOWED)):
        return f"{own} includes the engine service \"{target}\": reach it through the area's model"
    area = screen_area(rel) if own == "Screens" else None
    model = AREA_MODEL.search(target)
    if area and model and model.group(1) in AREAS and model.group(1) not in SCREEN_AREA_MODELS.get(area, ()):
        return f"Screens/{area} includes another area's model \"{target}\""
    if own == "Model":
        problem = area_model_problem(target, rel)
        if problem:
            return problem
    if own == "Model" and target.startswith(QT_MODULES_NOT_IN_MODEL):
        return f"the model includes {target}: it is Qt Core only and runs without windows"
    if target.startswith("KelvaraAgent/"):
        return f"the app includes {target}: it runs the agent as a program, never its code"
    if quote == "<" or not target.startswith("KelvaraApp/"):
        return None
    parts = target.split("/")
    folder = parts[1] if len(parts) > 2 else ""
    if folder not in APP:
        return f"\"{target}\" is not in an app folder ({', '.join(APP)})"
    if APP.index(folder) > APP.index(own):
        return f"{own} includes {folder} (\"{target}\"), a higher folder"
    return None


def code_of(line):
    """The line without a trailing // comment (enough for the names these rules look for)."""
    return line.split("//", 1)[0]


def text_problems(lines, rel, own):
    """The rules that read the code itself: other areas reached by name, style sheets, screens' painting."""
    found = []
    area = screen_area(rel) if own == "Screens" else None
    enclosing = None
    for number, line in enumerate(lines, 1):
        code = code_of(line)
        opening = CLASS_OPENING.match(code)
        if opening:
            enclosing = opening.group(1)
        if area is not None:
            for reached in AREA_ACCESSOR.findall(code):
                name = reached[0].upper() + reached[1:]
                if name not in SCREEN_AREA_MODELS.get(area, ()):
                    found.append(f"{rel}:{number}: Screens/{area} reaches the {name} area's model ({reached}Model())")
        if own in UNSTYLED_FOLDERS and STYLE_SHEET.search(code):
            found.append(f"{rel}:{number}: {own} sets a style sheet: the chalk style and the palette draw it")
        if own == "Screens" and PAINT_EVENT.search(code):
            qualified = QUALIFIED_PAINT.search(code)
            painter = qualified.group(1) if qualified else enclosing
            if painter not in SCREEN_DRAWINGS:
                found.append(f"{rel}:{number}: a screen paints {painter or 'a widget'} itself: make it a control "
                             f"in Style/Widgets (screens draw only {', '.join(sorted(SCREEN_DRAWINGS))})")
    return found


def problems_in(path, rel, own, judge):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        quote, target = m.groups()
        problem = judge(target, quote, own, rel)
        if problem:
            found.append(f"{rel}:{number}: {problem}")
    if judge is app_problem:
        found += text_problems(lines, rel, own)
    return found


def check_tree(sources, program, folders, judge, problems):
    """Checks every source under Sources/<program>; returns how many files were checked."""
    root = os.path.join(sources, program)
    checked = 0
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, sources)
            parts = rel.split(os.sep)
            own = parts[1] if folders and len(parts) > 2 else ""
            if folders and own not in folders:
                problems.append(f"{rel}: lies outside the folders of {program} ({', '.join(folders)})")
                continue
            checked += 1
            problems += problems_in(path, rel, own, judge)
    return checked


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Sources")
    problems = []
    engine = check_tree(sources, "VoradezEdad", ENGINE, engine_problem, problems)
    agent = check_tree(sources, "KelvaraAgent", None, agent_problem, problems)
    app = check_tree(sources, "KelvaraApp", APP, app_problem, problems)
    for p in problems:
        print(p)
    if engine == 0:
        print(f"no engine sources found under {os.path.join(sources, 'VoradezEdad')}")
        return 1
    print(f"{engine} engine, {agent} agent and {app} app files checked, {len(problems)} layering problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
