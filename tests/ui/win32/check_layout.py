#!/usr/bin/env python3
"""Checks a layout written by tovaconv-gui.exe --test-layout: every control
inside the window, no two overlapping (a group box holds the controls it
frames), every text fitting its control, the tab stops in the order
given as the second argument (IDs separated by commas; "a/b" for a stop
that may be either), and each control of the optional third argument
(IDs separated by commas) right after a label in the window's order, where
screen readers take its name from. Prints each fault;
exit code 1 when there is one."""
import sys


def main(path, tab_order, labelled=""):
    with open(path, encoding="ascii") as lines:
        rows = [line.split() for line in lines if line.strip()]
    _, width, height, dpi = rows[0]
    width, height = int(width), int(height)
    controls = []
    tab_stops = []
    kinds = [(row[0], row[1]) for row in rows[1:]]
    for control_id, kind, left, top, right, bottom, need_x, need_y, tab, _enabled in rows[1:]:
        controls.append((control_id, kind, *map(int, (left, top, right, bottom, need_x, need_y))))
        if tab == "1":
            tab_stops.append(control_id)
    faults = []
    for control_id, kind, left, top, right, bottom, need_x, need_y in controls:
        name = f"control {control_id} at ({left}, {top}, {right}, {bottom})"
        if left < 0 or top < 0 or right > width or bottom > height:
            faults.append(f"{name} leaves the window ({width} x {height})")
        if need_x > right - left or need_y > bottom - top:
            faults.append(f"{name}: its text needs {need_x} x {need_y}")
    for i, first in enumerate(controls):
        for second in controls[i + 1:]:
            a, b = first[2:6], second[2:6]
            if a[0] >= b[2] or b[0] >= a[2] or a[1] >= b[3] or b[1] >= a[3]:
                continue
            inside = lambda inner, outer: (inner[0] >= outer[0] and inner[1] >= outer[1]
                                           and inner[2] <= outer[2] and inner[3] <= outer[3])
            if (first[1] == "group" and inside(b, a)) or (second[1] == "group" and inside(a, b)):
                continue
            faults.append(f"controls {first[0]} {a} and {second[0]} {b} overlap")
    # A radio group is one stop, at its checked button: "1011/1012/1013".
    expected = [stop.split("/") for stop in tab_order.split(",")]
    if len(tab_stops) != len(expected) or any(
            stop not in choices for stop, choices in zip(tab_stops, expected)):
        faults.append(f"tab stops in the order {','.join(tab_stops)}, not {tab_order}")
    for control_id in filter(None, labelled.split(",")):
        at = [i for i, (found, _) in enumerate(kinds) if found == control_id]
        if not at or at[0] == 0 or kinds[at[0] - 1][1] != "label":
            faults.append(f"control {control_id} does not follow its label")
    for fault in faults:
        print(f"layout at {dpi} dpi: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
