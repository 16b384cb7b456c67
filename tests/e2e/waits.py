"""The one wait of the window, mail, calendar and demo tests: polls a check
until it gives a true value and fails, naming what it waited for, when its
limit has passed. Nothing else here, so every test can import it."""
import time


def wait_until(what, check, limit, step=0.2, retry=(), detail=None):
    """Calls check() until it gives a true value, and returns that value.

    After `limit` seconds it raises AssertionError "{what}: not within
    {limit} s", followed by the last exception of the `retry` kinds that
    check() raised (those count as "not yet"; any other propagates at once)
    and by detail() when given (what the test's window showed, say)."""
    deadline = time.monotonic() + limit
    while True:
        last = None
        try:
            value = check()
            if value:
                return value
        except retry as e:
            last = e
        if time.monotonic() > deadline:
            said = "%s: not within %g s" % (what, limit)
            if last is not None:
                said += " (last: %r)" % (last,)
            if detail is not None:
                said += " (%s)" % (detail(),)
            raise AssertionError(said)
        time.sleep(step)
