# restart.sh for an installation run by packaging/vodaderav.service: after a self-update
# the service manager restarts the unit (without waiting, as the running service is the
# one it stops), and the unit starts the new executable.
exec systemctl --no-block restart vodaderav.service
