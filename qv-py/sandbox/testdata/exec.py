# Replaces this process with argv[1:]; prints the errno name when refused.
import errno, os, sys

try:
    os.execv(sys.argv[1], sys.argv[1:])
except OSError as e:
    print(errno.errorcode.get(e.errno, str(e.errno)))
