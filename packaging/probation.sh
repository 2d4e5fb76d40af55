# The unit's start step (ExecStartPre of packaging/vodaderav.service), kept beside the
# program as probation.sh. It decides before every start whether a release that a
# self-update installed may start again, and so needs nothing of the release itself: while
# a release is on probation (see README, "Installing at a venue") each start is counted in
# .vodaderav.probation, and the start that finds it already started max_starts times
# without having served out its probation puts the previous program back under the
# program's name; the unit then starts the previous version, which logs the reason at error.
# A run that ended because it was asked to stop (stopped= noted by the release: systemctl
# stop or restart, SIGINT, SIGTERM) failed nothing: the count begins again at the first start
# after that stop (stop_seen= keeps which stop was counted; the note itself stays for the
# watcher, and the release clears it once it serves), so a failure after it still counts.
dir=$(dirname "$0")
name=vodaderav
exe="$dir/$name"
probation="$dir/.$name.probation"
[ -f "$probation" ] || exit 0

field() { sed -n "s/^$1=//p" "$probation" | head -n 1; }
number() { case $1 in '' | *[!0-9]*) echo 0 ;; *) echo "$1" ;; esac; }
version=$(field version)
previous=$(field previous)
seconds=$(number "$(field seconds)")
starts=$(number "$(field starts)")
max=$(number "$(field max_starts)")
stopped=$(number "$(field stopped)")
stop_seen=$(number "$(field stop_seen)")
[ "$max" -gt 0 ] || max=3

# Nothing on trial: put back already, or never swapped in (the service clears it at start).
if [ -z "$previous" ] || [ ! -f "$previous" ] || [ "$previous" -ef "$exe" ]; then exit 0; fi

if [ "$stopped" -gt 0 ] && [ "$stopped" != "$stop_seen" ]; then starts=0; fi

if [ "$starts" -ge "$max" ]; then
  mv -f "$previous" "$exe" || exit 1
  rm -f "$probation" "$dir/.$name.old"
  printf 'Error: 升级到版本 %s 未完成，已换回上一版本：started %s times without serving for %ss\n' \
    "$version" "$starts" "$seconds" > "$dir/.$name.handover"
  sync
  exit 0
fi

{
  sed -e "s/^starts=.*/starts=$((starts + 1))/" -e '/^stop_seen=/d' "$probation"
  [ "$stopped" -eq 0 ] || echo "stop_seen=$stopped"
} > "$probation.tmp" &&
  sync && mv -f "$probation.tmp" "$probation" && sync
