#!/usr/bin/env python3
"""lid.py: a virtual lid switch for the VM test (runs as root).

Creates a uinput device that reports SW_LID, which udev tags as a power
switch and logind watches like a laptop's lid. Closes the lid when
/run/vmtest/lid-close appears and opens it when /run/vmtest/lid-open appears,
answering each with a ".done" file.
"""
import os
import time

from evdev import UInput, ecodes

REQ = "/run/vmtest"

ui = UInput({ecodes.EV_SW: [ecodes.SW_LID]}, name="vmtest lid switch")
print("vmtest lid switch at %s" % ui.device.path, flush=True)
while True:
    for what, value in (("lid-close", 1), ("lid-open", 0)):
        req = os.path.join(REQ, what)
        if os.path.exists(req) and not os.path.exists(req + ".done"):
            ui.write(ecodes.EV_SW, ecodes.SW_LID, value)
            ui.syn()
            print("lid %s" % ("closed" if value else "opened"), flush=True)
            open(req + ".done", "w").close()
    time.sleep(0.3)
