"""A configuration that cannot be used: nothing is sent, and the message has the line."""
import os
import re
import subprocess
import sys

import pytest
from push_server import FULL, NO_TABLE
from push_world import PUSH, TOP


@pytest.mark.parametrize("line, words", [
    ("no such key = 1", ["There is no setting 'no such key'"]), ("place = /etc", ["There is no setting 'place'"]),
    ("user", ["There is no setting 'user'"]), ("user =", ["'user' has no value"]), ("timeout = soon", ["'soon' is no number"]),
    ("patience = -1", ["'-1' is no number"]), ("pause = nan", ["'nan' is no number"]),
    ("url = ftp://x", ["'ftp://x' is no address"]), ("url = https://a:b@c/", ["is no address"]),
    ("url = https://a/?query=x", ["is no address"]), ("url = https://a:99999", ["is no address"]),
    ("state = relative", ["'state' is a relative path"]), ("quarrowctl = a\0b", ["'quarrowctl' has a byte 0"]),
    ("password_file = a\0b", ["'password_file' has a byte 0"]),
    ("user = a\x01b", ["'user' has a control character"]), ("plain_http = maybe", ["'plain_http' is neither"])])
def test_a_configuration_that_cannot_be_used(world, line, words):
    world.volume()
    world.configure(line)
    world.bad(2, "push.conf", *words)
    assert not world.server.attempts and not os.path.exists(world.state_folder)


@pytest.mark.parametrize("url", ["https://u:hunter2@fleet:8443", "u:hunter2@fleet", "https://u:hunter2@fleet:x", "https://u:hun@ter2@f"])
def test_a_password_in_an_address_is_not_printed(world, url):
    world.configure(url=[url])
    result = world.bad(2, "'f", "is no address", "the password into a file of its own")
    assert "ter2" not in result.errors + result.output


def test_a_configuration_that_is_not_there_or_not_complete(world):
    world.write("push.conf", "# nothing\n\nuser = pusher\n")
    world.bad(2, "push.conf", "'url' is missing", "Add a line")
    os.unlink(world.config)
    world.bad(2, "push.conf", "No such file", "--config")


def test_a_password_that_others_may_read_or_that_is_none(world):
    world.volume()
    path = world.path("password")
    for mode in (0o644, 0o604, 0o602):
        os.chmod(path, mode)
        world.bad(2, path, "Others may read this file", "chmod 600")
    world.write("password", "", 0o600)
    world.bad(2, path, "there is none")
    world.write("password", "two\nlines\n", 0o600)
    world.bad(2, path, "control character")
    os.unlink(path)
    world.bad(2, path, "No such file")
    os.mkfifo(path, 0o600)
    world.bad(2, path, "it is no regular one")
    assert not world.server.attempts


def test_help_says_what_the_statuses_mean():
    output = subprocess.run([PUSH, "--help"], capture_output=True, text=True, check=True).stdout
    assert "--once" in output and "--follow" in output and "Exit status" in output


def test_the_example_of_a_configuration_has_every_setting_with_its_default(world):
    with open(f"{TOP}/fleet/systemd/push.conf", encoding="utf-8") as file:
        lines = [line for line in file.read().replace("\n#", "\n").splitlines() if re.match(r"\w+ = ", line)]
    sys.path.insert(0, f"{TOP}/fleet")
    from pusher.settings import Settings, read_settings
    read = vars(read_settings(world.write("example.conf", "\n".join(lines))))
    assert {line.split(" = ")[0] for line in lines} == read.keys() - {"place"}
    defaults = vars(Settings("")).items()
    assert all(read[key] == value for key, value in defaults if key not in ("place", "url", "user", "password_file", "ca_file",
                                                                            "appliance", "volume"))


@pytest.mark.parametrize("answer", [None, (400, "Code: 108. DB::Exception: No data to insert. (NO_DATA_TO_INSERT)")],
                         ids=["earlier", "later"])
def test_a_check_sends_no_row(world, answer):
    """Whether the engine takes an empty insertion or not."""
    world.volume(), world.volume("W")
    world.server.always = answer
    assert world.good("--check").output == f"{world.server.url}: The server takes the rows of box, which has 2 volumes.\n"
    assert world.server.attempts == 4 and not any(request.rows for request in world.server.requests)
    assert not os.path.exists(f"{world.state_folder}/state")


def test_a_check_says_what_is_wrong(world):
    world.volume()
    world.server.faults.extend([None, None, NO_TABLE])
    result = world.bad(1, world.server.url, "doesn't exist", "fleet/schema.sql", options=["--check"])
    assert result.output == ""


def test_an_output_that_nobody_reads(world):
    """The rows are sent all the same."""
    world.volume()
    for script in ('exec "$@" >/dev/full', 'exec "$@" >&-'):
        assert world.run("--full", wrapper=["sh", "-c", script, "sh"]).status == 0
    world.assert_complete()
    world.bad(0, "standard output: No space left", options=["--check"], wrapper=["sh", "-c", 'exec "$@" >/dev/full', "sh"])
    world.server.faults.append(FULL)  # of which there is something to say
    assert world.run(wrapper=["sh", "-c", 'exec "$@" 2>/dev/full', "sh"]).status == 0
