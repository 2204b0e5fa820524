#!/usr/bin/env bash
# setalarm.sh WINDOW AM|PM: with the boxes filled, ticks AM or PM and picks
# Main > Set Alarm with the mouse, as a user does. The client area starts
# below the menu bar, whose height is read off a shot of the window (the
# first row of the form's grey).
set -u
win=$1 am_pm=$2
shot=$(mktemp --suffix=.png)
top=""
for _ in $(seq 1 20); do
  import -window "$win" "$shot" 2>/dev/null
  top=$(convert "$shot" -crop 1x70+300+0 +repage txt:- 2>/dev/null |
        awk -F'[,:]' '/#C0C0C0/ { y = $2 + 0; if (y >= 5) { print y - 5; exit } }')
  [ -n "$top" ] && break
  sleep 0.5
done
rm -f "$shot"
if [ -z "$top" ]; then echo "setalarm: the form's grey was not found" >&2; exit 1; fi
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.6; }
# The AM and PM boxes, one above the other below the time boxes.
if [ "$am_pm" = PM ]; then click 56 $((top + 60 + 5 + 104 + 8)); fi
click 20 $((top / 2)) # "Main"
xdotool key Down; sleep 0.4
xdotool key Return; sleep 1
