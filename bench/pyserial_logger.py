#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The peer of freqcounter-log's CPU figures: a plain pyserial CSV logger,
what one writes in fifteen lines. Usage: pyserial_logger.py DEVICE CSV"""
import datetime
import sys

import serial  # Debian: python3-serial (pyserial); opening raises RTS and DTR

port = serial.Serial(sys.argv[1], 1200, bytesize=8, parity="N", stopbits=1)
with open(sys.argv[2], "a", buffering=1) as out:
    while True:
        frame = port.read(3)
        count = frame[0] | frame[1] << 8 | frame[2] << 16
        now = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
        valid = 0 < count <= 999998
        out.write(f"{now},{count},{count},{1000 / count:.10g},true\n" if valid else f"{now},{count},,,false\n")
