# restart.sh for an installation run by packaging/vodaderav.service. After a self-update the
# service runs it from a watcher of its own (see README, "Self-update"): it asks the service
# manager to restart the unit without waiting (the running service is the one it stops),
# and the unit starts the new executable. When that one has not shown within the bound
# that it runs, the watcher puts the previous executable back and runs this script again,
# which starts the previous version.
exec systemctl --no-block restart vodaderav.service
