"""quorvel-speech as the desktop app runs it: the command line, what each
command prints and its exit status, and real transcription of speech made by
espeak-ng with the installed English model."""

import collections
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import wave

import numpy as np

from qvtest import unprivileged

BUILD_DIR = os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
SPEECH = os.path.join(BUILD_DIR, "bin", "quorvel-speech")
ENGLISH = "en-AU,en-CA,en-GB,en-IE,en-IN,en-NZ,en-US,en-ZA"

# Requests of the kind a user says to the desktop app, with the words of each
# that must come back (the model writes numbers as it likes, so none is asked).
REQUESTS = [
    ("Backtest the momentum strategy on the daily data with a lookback of twenty days.",
     ["backtest", "momentum", "strategy", "days"]),
    ("Register a new idea about mean reversion in small cap stocks.", ["register", "new", "idea", "stocks"]),
    ("Show me the result card and the number of trials counted so far.", ["result", "card", "trials"]),
    ("Open the project in my research folder and check the data file.", ["project", "research", "folder", "file"]),
]


def run(*args, models=None, program=SPEECH):
    env = dict(os.environ)
    env.pop("QUORVEL_SPEECH_MODELS", None)
    if models is not None:
        env["QUORVEL_SPEECH_MODELS"] = models
    return subprocess.run([program, *args], capture_output=True, env=env, timeout=300)


def speak(path, text, speed=150):
    """espeak-ng's American voice, written as a WAV file; SSML for pauses."""
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", str(speed), "-m", "-w", path, text], check=True)


def read_wav(path):
    with wave.open(path) as w:
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)


def write_wav(path, rate, samples, channels=1):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples, dtype=np.int16).tobytes())


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower().replace("-", " "))


def resident(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError):
        return 0


def holds_a_socket(pid):
    """Whether the process holds a socket: the model process does, the child
    that first tries loading the recogniser's library does not."""
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def fake_model(models, name, parts=("encoder", "decoder", "tokenizer")):
    """A model folder laid out as the recogniser's, its files empty."""
    folder = os.path.join(models, name)
    os.makedirs(folder)
    names = {"encoder": "encoder_model.ort", "decoder": "decoder_model_merged.ort", "tokenizer": "tokenizer.bin"}
    for part in parts:
        open(os.path.join(folder, names[part]), "w").close()


class SpeechTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-speech-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assertValue(self, proc, value):
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, json.dumps({"value": value}, separators=(",", ":")).encode(), b""))

    def assertFails(self, proc, status, message):
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (status, b"", message.encode() + b"\n"))

    def transcript(self, audio):
        proc = run("transcribe", "en-US", audio)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc)
        self.assertFalse(proc.stdout.endswith(b"\n"))
        (value,) = json.loads(proc.stdout).values()
        self.assertEqual(value, value.strip())
        self.assertNotIn("  ", value)
        return value

    def assertHeard(self, text, expected):
        heard = words(text)
        self.assertEqual([w for w in expected if w not in heard], [], text)

    # -- the command line -------------------------------------------------

    def test_unknown_commands_and_wrong_argument_counts_exit_64(self):
        speech = self.path("speech.wav")
        speak(speech, "hello")
        for args in [(), ("AVAILABLE",), ("Prepare", "en-US"), ("help",), ("available", "en-US"),
                     ("prepare",), ("prepare", "en-US", "extra"), ("transcribe", "en-US"),
                     ("transcribe",), ("transcribe", "en-US", speech, "extra"), ("",)]:
            with self.subTest(args=args):
                self.assertFails(run(*args), 64, "Unknown command.")

    def test_installed_locales(self):
        self.assertValue(run("available"), ENGLISH)
        for given, matched in [("en-US", "en-US"), ("en_US", "en-US"), ("en-us", "en-US"), ("EN_us", "en-US"),
                               ("en_GB", "en-GB"), ("en-in", "en-IN")]:
            with self.subTest(given=given):
                self.assertValue(run("prepare", given), matched)

    def test_unsupported_locale_is_named_as_given(self):
        for given in ["fr-FR", "de_DE", "en", "en-FR", "", "xx yy"]:
            with self.subTest(given=given):
                self.assertFails(run("prepare", given), 2, "Locale not supported: " + given)

    def test_locales_come_from_the_models_folder(self):
        models = self.path("models")
        os.mkdir(models)
        self.assertValue(run("available", models=models), "")
        self.assertFails(run("prepare", "en-US", models=models), 2, "Locale not supported: en-US")
        fake_model(models, "base-de")
        fake_model(models, "tiny-pt-br")
        fake_model(models, "base-pt_BR")  # the same locale: listed once
        fake_model(models, "base-sr-latn-rs")
        fake_model(models, "tiny-en")
        fake_model(models, "base-en")  # English again: listed once
        fake_model(models, "base-fr", parts=("encoder", "decoder"))  # no tokenizer: not installed
        fake_model(models, "large-it")  # not an architecture of the recogniser
        fake_model(models, "base")
        open(os.path.join(models, "base-es"), "w").close()  # a file, not a folder
        self.assertValue(run("available", models=models), "de," + ENGLISH + ",pt-BR,sr-Latn-RS")
        self.assertValue(run("prepare", "pt_BR", models=models), "pt-BR")
        self.assertValue(run("prepare", "SR_latn_rs", models=models), "sr-Latn-RS")
        for given in ["fr", "it", "es", "de-DE"]:
            with self.subTest(given=given):
                self.assertFails(run("prepare", given, models=models), 2, "Locale not supported: " + given)

    def test_without_the_recogniser_or_its_models_speech_is_unavailable(self):
        speech = self.path("speech.wav")
        speak(speech, "hello")
        # The program beside no recogniser folder, as on a machine whose set-up
        # did not install it.
        alone = self.path("bin")
        os.mkdir(alone)
        program = shutil.copy(SPEECH, alone)
        missing = self.path("no-models")
        for args in [("available",), ("prepare", "en-US"), ("transcribe", "en-US", speech),
                     ("transcribe", "en-US", self.path("missing.wav"))]:
            with self.subTest(args=args):
                self.assertFails(run(*args, models=missing), 3, "Speech transcription is not available.")
                self.assertFails(run(*args, program=program), 3, "Speech transcription is not available.")
        self.assertFails(run("bogus", models=missing), 64, "Unknown command.")

    def test_a_recogniser_this_processor_cannot_run_is_unavailable(self):
        # Stand-ins for the recogniser's library beside a copy of the program,
        # with the installed models: one that dies of SIGILL as it loads (its
        # initialiser uses an instruction the processor lacks), one without
        # the recogniser's functions, and one that dies of SIGILL loading a
        # model, as a library built for AVX-512 did on an AVX2 processor.
        speech = self.path("speech.wav")
        speak(speech, "hello")
        models = os.path.join(os.path.dirname(SPEECH), "..", "speech-recogniser", "models")
        functions = """
            #include <stdint.h>
            int32_t moonshine_load_transcriber_from_files(const char* f, uint32_t a, const void* o, uint64_t n,
                                                          int32_t v) { LOAD; return 0; }
            int32_t moonshine_transcribe_without_streaming(int32_t t, const float* s, uint64_t n, int32_t r,
                                                           uint32_t f, void** out) { return -1; }
            void moonshine_free_transcriber(int32_t t) {}
        """
        stand_ins = {
            "dies-on-load": "__attribute__((constructor)) static void start(void) { __builtin_trap(); }\n"
                            + functions.replace("LOAD", "(void)0"),
            "no-functions": "int moonshine_version = 1;",
            "dies-loading-a-model": functions.replace("LOAD", "__builtin_trap()"),
        }
        for name, source in stand_ins.items():
            folder = self.path(name)
            os.makedirs(os.path.join(folder, "bin"))
            os.makedirs(os.path.join(folder, "speech-recogniser"))
            os.symlink(os.path.abspath(models), os.path.join(folder, "speech-recogniser", "models"))
            c_file = os.path.join(folder, "stand_in.c")
            with open(c_file, "w") as f:
                f.write(source)
            subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(folder, "speech-recogniser", "libmoonshine.so"),
                            c_file], check=True)
            program = shutil.copy(SPEECH, os.path.join(folder, "bin"))
            commands = [("transcribe", "en-US", speech)]
            if name != "dies-loading-a-model":  # only hearing loads a model
                commands += [("available",), ("prepare", "en-US"), ("transcribe", "en-US", self.path("missing.wav"))]
            for args in commands:
                with self.subTest(stand_in=name, args=args):
                    self.assertFails(run(*args, program=program), 3, "Speech transcription is not available.")

    # -- audio that cannot be transcribed ------------------------------------

    def test_missing_or_unreadable_audio_fails_with_status_1(self):
        text = self.path("notes.wav")
        with open(text, "w") as f:
            f.write("this is not audio\n" * 100)
        fifo = self.path("pipe.wav")
        os.mkfifo(fifo)
        cases = [
            (self.path("missing.wav"), "The audio file cannot be opened: No such file or directory"),
            (text, "The audio file cannot be read: Format not recognised."),
            (self.tmp, "The audio file cannot be read: it is not a regular file"),
            (fifo, "The audio file cannot be read: it is not a regular file"),
        ]
        for audio, message in cases:
            with self.subTest(audio=audio):
                self.assertFails(run("transcribe", "en-US", audio), 1, message)

    @unittest.skipUnless(unprivileged.is_root(), "needs root to run as nobody")
    def test_audio_the_user_may_not_read(self):
        speech = self.path("secret.wav")
        speak(speech, "hello")
        os.chmod(speech, 0o600)
        os.chmod(self.tmp, 0o755)
        proc = subprocess.run([SPEECH, "transcribe", "en-US", speech], capture_output=True, timeout=120,
                              preexec_fn=unprivileged.demote)
        self.assertFails(proc, 1, "The audio file cannot be opened: Permission denied")

    def test_transcribe_does_not_match_locales(self):
        speech = self.path("speech.wav")
        speak(speech, "hello")
        self.assertFails(run("transcribe", "fr_FR", speech), 1, "No speech model is installed for fr-FR.")
        self.assertFails(run("transcribe", "en", speech), 1, "No speech model is installed for en.")
        # The file is opened first.
        self.assertFails(run("transcribe", "fr_FR", self.path("missing.wav")), 1,
                         "The audio file cannot be opened: No such file or directory")

    def test_a_broken_model_fails_with_status_1(self):
        models = self.path("models")
        fake_model(models, "base-en")
        speech = self.path("speech.wav")
        speak(speech, "hello")
        for locale in ["en-US", "en_GB"]:
            with self.subTest(locale=locale):
                self.assertFails(run("transcribe", locale, speech, models=models), 1,
                                 "The speech model for %s could not be loaded." % locale.replace("_", "-"))

    # -- transcription ------------------------------------------------------

    def test_requests_are_heard(self):
        for i, (request, expected) in enumerate(REQUESTS):
            with self.subTest(request=request):
                audio = self.path("request-%d.wav" % i)
                speak(audio, request)
                self.assertHeard(self.transcript(audio), expected)

    def test_utterances_are_joined_by_one_blank(self):
        (first, first_words), (second, second_words) = REQUESTS[1], REQUESTS[2]
        audio = self.path("two.wav")
        speak(audio, '<speak>%s <break time="2s"/> %s</speak>' % (first, second))
        text = self.transcript(audio)
        self.assertHeard(text, first_words + second_words)
        heard = words(text)
        self.assertLess(heard.index(first_words[-1]), heard.index(second_words[0]))

    def test_long_audio_is_heard_whole_in_bounded_memory(self):
        # About a minute of requests with the voice's own short pauses: cut
        # into several pieces, heard by more than one model process.
        script = " ".join(request for request, _ in REQUESTS * 3)
        audio = self.path("long.wav")
        speak(audio, script)
        rate, samples = read_wav(audio)
        self.assertGreater(len(samples) / rate, 50)
        # The rusage of this one run, its model processes included.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([SPEECH, "transcribe", "en-US", audio], stdout=out, stderr=err)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            out, err = out.read(), err.read()
        self.assertEqual((proc.returncode, err), (0, b""))
        peak = usage.ru_maxrss * 1024
        text = json.loads(out)["value"]
        heard = collections.Counter(words(text))
        said = collections.Counter(words(script))
        self.assertGreater(sum((heard & said).values()) / sum(said.values()), 0.8, text)
        self.assertHeard(text, REQUESTS[0][1] + REQUESTS[-1][1])
        # One process holding every piece's memory passes 2.5 GB here.
        self.assertLess(peak, 2 * 1024**3)

    def test_a_model_process_that_dies_fails_the_run(self):
        # Killed as soon as it starts (while it loads the model) or once it
        # has grown past 400 MB (hearing a piece, or still loading where the
        # build's sanitizers make it larger): the run fails at once, and no
        # part of the transcript is given as if it were the whole.
        audio = self.path("long.wav")
        speak(audio, " ".join(request for request, _ in REQUESTS))
        loading = b"The speech model for en-US could not be loaded: killed by signal 9 (SIGKILL).\n"
        hearing = b"The speech recogniser stopped: killed by signal 9 (SIGKILL).\n"
        for grown, messages in [(0, [loading]), (400 * 2**20, [hearing, loading])]:
            with self.subTest(grown=grown):
                proc = subprocess.Popen([SPEECH, "transcribe", "en-US", audio], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                self.addCleanup(proc.kill)
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:
                    with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                        children = [int(p) for p in f.read().split() if holds_a_socket(int(p))]
                    if children and resident(children[0]) >= grown:
                        os.kill(children[0], signal.SIGKILL)
                        break
                    time.sleep(0.005)
                out, err = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, out), (1, b""), err)
                self.assertIn(err, messages)

    def test_rate_and_channels_are_converted(self):
        # The same speech at 22,050 Hz (espeak-ng's), as stereo (its channels
        # averaged) and at 16 kHz (no rate conversion): the words survive all.
        source = self.path("source.wav")
        request, expected = REQUESTS[2]
        speak(source, request)
        rate, samples = read_wav(source)
        at16k = np.interp(np.arange(len(samples) * 16000 // rate) * rate / 16000, np.arange(len(samples)), samples)
        mono16 = self.path("mono16k.wav")
        write_wav(mono16, 16000, at16k)
        stereo = self.path("stereo.wav")
        write_wav(stereo, rate, np.column_stack([samples, samples // 4]).ravel(), channels=2)
        for audio in [source, mono16, stereo]:
            with self.subTest(audio=audio):
                self.assertHeard(self.transcript(audio), expected)

    def test_audio_without_speech_gives_the_empty_text(self):
        silence = self.path("silence.wav")
        write_wav(silence, 16000, np.zeros(32000))
        empty = self.path("empty.wav")
        write_wav(empty, 16000, [])
        hiss = self.path("hiss.wav")
        write_wav(hiss, 44100, np.random.default_rng(7).normal(0, 30, 3 * 44100))
        for audio in [silence, empty, hiss]:
            with self.subTest(audio=audio):
                self.assertValue(run("transcribe", "en-US", audio), "")


if __name__ == "__main__":
    unittest.main()
