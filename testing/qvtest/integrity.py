"""What an integrity message says."""
import re


def missing_in(message):
    """The number of trials a journal integrity message says are missing; 0
    when there is no message or it names none."""
    if message is None:
        return 0
    found = re.search(r": (\d+) trials? missing$", message)
    return int(found.group(1)) if found else 0
