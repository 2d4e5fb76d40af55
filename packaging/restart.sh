# restart.sh for an installation run by packaging/vodaderav.service. After a self-update the
# service runs it from a watcher of its own (see README, "Self-update"): it asks the service
# manager to restart the unit without waiting (the running service is the one it stops),
# and the unit starts the new executable. When that one has not shown within the bound
# that it runs, or ends during its probation other than by a stop asked for (`systemctl
# stop`, which the release notes), the watcher puts the previous executable back
# and runs this script again, which starts the previous version (probation.sh, the unit's
# start step, does the same when no watcher is left).
exec systemctl --no-block restart vodaderav.service
