# SPDX-License-Identifier: MIT
"""Where the counter window's controls are, in pixels inside the window at
scale 1. Form1 places them in twips, 15 to a pixel; a scaled screen multiplies
every figure."""

# The window's fixed size (3540 x 2370 twips).
WINDOW_SIZE = (236, 158)

# The centre of START/STOP, Command3 (176, 8, 49 x 25).
START_BUTTON = (200, 20)

# The centre of Option2, "COM2" (16, 136, 57 x 17).
COM2_OPTION = (44, 144)

# The frequency readout, Text1: left, top, width, height.
TEXT1 = (8, 8, 121, 45)


def scaled(point, scale):
    """A point of the layout on a screen scaled by `scale`."""
    return tuple(int(value * scale) for value in point)
