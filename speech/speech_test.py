"""quorvel-speech as the desktop app runs it: the command line, what each
command prints and its exit status, and real transcription of speech made by
espeak-ng with the installed en-US model."""

import os
import shutil
import subprocess
import tempfile
import unittest
import wave

import numpy as np

from qvtest import unprivileged

BUILD_DIR = os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
SPEECH = os.path.join(BUILD_DIR, "bin", "quorvel-speech")


def run(*args, models=None, preexec=None):
    env = dict(os.environ)
    env.pop("QUORVEL_SPEECH_MODELS", None)
    if models is not None:
        env["QUORVEL_SPEECH_MODELS"] = models
    return subprocess.run([SPEECH, *args], capture_output=True, env=env, timeout=120, preexec_fn=preexec)


def speak(path, text, speed=130):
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


def fake_model(models, name, parts=("acoustic", "lm", "dict")):
    """A model folder laid out as Debian's, its files empty."""
    folder = os.path.join(models, name)
    os.makedirs(folder)
    if "acoustic" in parts:
        os.mkdir(os.path.join(folder, name))
        open(os.path.join(folder, name, "mdef"), "w").close()
    if "lm" in parts:
        open(os.path.join(folder, name + ".lm.bin"), "w").close()
    if "dict" in parts:
        open(os.path.join(folder, "cmudict-" + name + ".dict"), "w").close()


class SpeechTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-speech-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assertValue(self, proc, value):
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, ('{"value":"%s"}' % value).encode(), b""))

    def assertFails(self, proc, status, message):
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (status, b"", message.encode() + b"\n"))

    def transcript(self, audio):
        proc = run("transcribe", "en-US", audio)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc)
        self.assertTrue(proc.stdout.startswith(b'{"value":"') and proc.stdout.endswith(b'"}'), proc.stdout)
        return proc.stdout[len(b'{"value":"'):-2].decode()

    def assertWellJoined(self, text):
        self.assertEqual(text, text.strip())
        self.assertNotIn("  ", text)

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
        self.assertValue(run("available"), "en-US")
        for given in ["en-US", "en_US", "en-us", "EN_us"]:
            with self.subTest(given=given):
                self.assertValue(run("prepare", given), "en-US")

    def test_unsupported_locale_is_named_as_given(self):
        for given in ["fr-FR", "de_DE", "en", "en-GB", "", "xx yy"]:
            with self.subTest(given=given):
                self.assertFails(run("prepare", given), 2, "Locale not supported: " + given)

    def test_locales_come_from_the_models_folder(self):
        models = self.path("models")
        os.mkdir(models)
        self.assertValue(run("available", models=models), "")
        self.assertFails(run("prepare", "en-US", models=models), 2, "Locale not supported: en-US")
        fake_model(models, "pt-br")
        fake_model(models, "de_de")
        fake_model(models, "sr-latn-rs")
        fake_model(models, "fr-fr", parts=("acoustic", "lm"))  # no dictionary: not installed
        fake_model(models, "it-it", parts=("lm", "dict"))  # no acoustic model
        self.assertValue(run("available", models=models), "de-DE,pt-BR,sr-Latn-RS")
        self.assertValue(run("prepare", "pt_BR", models=models), "pt-BR")
        self.assertValue(run("prepare", "SR_latn_rs", models=models), "sr-Latn-RS")
        self.assertFails(run("prepare", "fr-FR", models=models), 2, "Locale not supported: fr-FR")

    def test_without_a_models_folder_speech_is_unavailable(self):
        speech = self.path("speech.wav")
        speak(speech, "hello")
        missing = self.path("no-models")
        for args in [("available",), ("prepare", "en-US"), ("transcribe", "en-US", speech),
                     ("transcribe", "en-US", self.path("missing.wav"))]:
            with self.subTest(args=args):
                self.assertFails(run(*args, models=missing), 3, "Speech transcription is not available.")
        self.assertFails(run("bogus", models=missing), 64, "Unknown command.")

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
        self.assertFails(run("transcribe", "en-US", speech, preexec=unprivileged.demote), 1,
                         "The audio file cannot be opened: Permission denied")

    def test_transcribe_does_not_match_locales(self):
        speech = self.path("speech.wav")
        speak(speech, "hello")
        self.assertFails(run("transcribe", "fr_FR", speech), 1, "No speech model is installed for fr-FR.")
        # The file is opened first.
        self.assertFails(run("transcribe", "fr_FR", self.path("missing.wav")), 1,
                         "The audio file cannot be opened: No such file or directory")

    def test_a_broken_model_fails_with_status_1(self):
        models = self.path("models")
        fake_model(models, "en-us")
        speech = self.path("speech.wav")
        speak(speech, "hello")
        self.assertFails(run("transcribe", "en-US", speech, models=models), 1,
                         "The speech model for en-US could not be loaded.")

    # -- transcription ------------------------------------------------------

    def test_spoken_words_are_found(self):
        # espeak-ng's synthetic voice is hard for the model: each phrase is
        # checked for the words it reliably hears.
        cases = [
            ("hello world", ["world"]),
            ("one two three four five", ["three"]),
            ("the market closed higher this week", ["market"]),
        ]
        for i, (phrase, expected) in enumerate(cases):
            with self.subTest(phrase=phrase):
                audio = self.path("phrase-%d.wav" % i)
                speak(audio, phrase)
                words = self.transcript(audio).split(" ")
                for word in expected:
                    self.assertIn(word, words)

    def test_utterances_are_joined_by_one_blank(self):
        audio = self.path("two.wav")
        speak(audio, '<speak>hello world <break time="1500ms"/> one two three four five</speak>')
        text = self.transcript(audio)
        self.assertWellJoined(text)
        words = text.split(" ")
        self.assertLess(words.index("world"), words.index("three"))

    def test_rate_and_channels_are_converted(self):
        # The same speech as 22,050 Hz stereo (its channels averaged) and as
        # 16 kHz mono (no rate conversion): the words survive both.
        source = self.path("source.wav")
        speak(source, "one two three four five")
        rate, samples = read_wav(source)
        expected = self.transcript(source).split(" ")
        self.assertIn("three", expected)

        at16k = np.interp(np.arange(len(samples) * 16000 // rate) * rate / 16000, np.arange(len(samples)), samples)
        mono16 = self.path("mono16k.wav")
        write_wav(mono16, 16000, at16k)
        stereo = self.path("stereo.wav")
        write_wav(stereo, rate, np.column_stack([samples, samples]).ravel(), channels=2)
        self.assertEqual(self.transcript(stereo).split(" "), expected)
        self.assertIn("three", self.transcript(mono16).split(" "))

    def test_audio_without_speech_gives_the_empty_text(self):
        silence = self.path("silence.wav")
        write_wav(silence, 16000, np.zeros(32000))
        empty = self.path("empty.wav")
        write_wav(empty, 16000, [])
        for audio in [silence, empty]:
            with self.subTest(audio=audio):
                self.assertValue(run("transcribe", "en-US", audio), "")


if __name__ == "__main__":
    unittest.main()
