"""What the synthetic voice is taught to say: the seeded plan of its texts.

Two kinds of text, each drawn from one random.Random so that a seed gives the same plan:
- digit strings of 1 to 12 digits, written as a host sends them ("4 0 7") and spoken by the
  teacher as words ("four zero seven");
- sentences of what a voice-control device says (settings, times, confirmations, reminders,
  numbers, media, weather), composed from templates over a vocabulary chosen to cover every
  phone of the lexicon many times.
Held out: the first HELDOUT_SENTENCES sentences and HELDOUT_DIGITS digit strings drawn from
their own seeds, never trained on. A text is written as the normaliser reads it (numerals, upper
case at the start); its spoken form (voice_lexicon.spoken_words) is what the teacher says.
Standard library only.
"""

import dataclasses
import random

WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]

ROOMS = ["kitchen", "living room", "bedroom", "bathroom", "garage", "hallway", "office",
         "nursery", "dining room", "basement", "porch", "study", "laundry room", "garden"]
DEVICES = ["lights", "lamp", "heater", "fan", "television", "speaker", "radio", "oven",
           "dishwasher", "washing machine", "air conditioner", "coffee machine", "projector",
           "vacuum cleaner", "thermostat", "doorbell camera", "humidifier", "router"]
SETTINGS = ["volume", "brightness", "temperature", "bass", "treble", "fan speed", "timer",
            "contrast", "balance", "microphone sensitivity", "screen timeout", "night mode level"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", "today",
        "tomorrow", "tonight", "this evening", "next week", "the weekend"]
PEOPLE = ["your mother", "your brother", "Joseph", "Elizabeth", "the plumber", "the dentist",
          "your manager", "George", "Judy", "Charlotte", "the garage", "Zachary", "your neighbour",
          "Vivian", "the school", "Theodore", "the pharmacy", "Jeffrey", "Agatha", "Shirley"]
TASKS = ["buy milk", "water the plants", "take out the rubbish", "check the garage door",
         "pay the electricity bill", "feed the fish", "pick up the children", "book a table",
         "measure the window", "charge the vacuum", "wash the vegetables", "renew the insurance",
         "fetch the laundry", "fix the shelf", "watch the news", "bring the umbrella",
         "choose a birthday gift", "join the video call", "read the usual chapter",
         "visit the museum", "change the boiler filter", "bake the cheese pie"]
ARTISTS = ["jazz", "classical music", "the morning show", "relaxing sounds", "the news",
           "a podcast about history", "rock music", "lullabies", "the top forty", "soul music",
           "a thrilling audio book", "the toy story", "the boys choir", "the weather report",
           "pleasure island", "the vision album"]
WEATHER = ["sunny", "cloudy", "rainy", "windy", "foggy", "cold", "warm", "humid", "freezing",
           "chilly", "mild", "stormy", "dry", "hazy", "pleasant"]
GROCERIES = ["eggs", "bread", "cheese", "juice", "yogurt", "soap", "cookies", "soy sauce"]
CONFIRMATIONS = [
    "Okay.", "Done.", "Sure, no problem.", "All right, I have changed it.", "Got it.",
    "I am sorry, I did not catch that.", "Could you say that again?", "Of course.",
    "That is already switched on.", "I could not find that device.", "Your wish is my command.",
    "Here is what I found.", "Please wait a moment.", "The update is finished.",
    "The connection was lost, trying again.", "Thank you, goodbye.", "Good morning.",
    "Good evening, welcome home.", "I will do that right away.", "Nothing is playing right now.",
    "The battery is almost empty.", "Enjoy your evening.", "Good choice.",
    "I could not avoid the noise.", "The book is full.", "You should look at the cookbook.",
    "Let me join the pool party.", "Your measurements are saved.", "Is there anything else?",
    "This usually takes a few seconds.", "The door is locked.", "Which room do you mean?",
    "Pairing mode is on.", "The voice remote is connected.", "Say yes or no.",
    "I have turned the volume down.", "I heard you, but I could not do it.",
]


def number_text(rng):
    """A numeral a device often says: 0 to 100 mostly, now and then up to 999."""
    return str(rng.randint(0, 100) if rng.random() < 0.8 else rng.randint(101, 999))


def time_text(rng):
    hour = rng.randint(1, 12)
    minute = rng.choice([0, 5, 10, 15, 20, 30, 40, 45, 50, rng.randint(1, 59)])
    clock = f"{hour}" if minute == 0 else f"{hour} {minute}" if minute >= 10 \
        else f"{hour} oh {minute}"
    return clock + rng.choice([" in the morning", " in the afternoon", " in the evening",
                               " o'clock" if minute == 0 else "", " p m", " a m"])


TEMPLATES = [
    lambda r: f"Set the {r.choice(SETTINGS)} to {number_text(r)}.",
    lambda r: f"The {r.choice(SETTINGS)} is now {number_text(r)}.",
    lambda r: f"Turning {r.choice(['on', 'off'])} the {r.choice(DEVICES)} in the "
              f"{r.choice(ROOMS)}.",
    lambda r: f"The {r.choice(DEVICES)} in the {r.choice(ROOMS)} is {r.choice(['on', 'off'])}.",
    lambda r: f"Your alarm is set for {time_text(r)} {r.choice(DAYS)}.",
    lambda r: f"I will remind you to {r.choice(TASKS)} {r.choice(DAYS)} at {time_text(r)}.",
    lambda r: f"Reminder: {r.choice(TASKS)}.",
    lambda r: f"Calling {r.choice(PEOPLE)}.",
    lambda r: f"You have {number_text(r)} new messages from {r.choice(PEOPLE)}.",
    lambda r: f"Playing {r.choice(ARTISTS)} in the {r.choice(ROOMS)}.",
    lambda r: f"It is {time_text(r)}.",
    lambda r: f"{r.choice(DAYS).capitalize()} it will be {r.choice(WEATHER)} with a high of "
              f"{r.randint(-10, 40)} degrees.".replace("-", "minus "),
    lambda r: f"The temperature in the {r.choice(ROOMS)} is {r.randint(12, 30)} degrees.",
    lambda r: f"Timer set for {r.randint(1, 90)} minutes.",
    lambda r: f"Your timer for {r.randint(1, 59)} {r.choice(['minutes', 'seconds'])} is done.",
    lambda r: f"Channel {number_text(r)}, {r.choice(ARTISTS)}.",
    lambda r: f"Do you want me to switch {r.choice(['on', 'off'])} the {r.choice(DEVICES)}?",
    lambda r: f"{r.choice(CONFIRMATIONS)}",
    lambda r: f"{r.choice(CONFIRMATIONS)} {r.choice(CONFIRMATIONS)}",
    lambda r: f"The {r.choice(DEVICES)} will stop in {r.randint(2, 120)} minutes.",
    lambda r: f"Battery at {r.randint(1, 100)} percent.",
    lambda r: f"I added {r.choice(GROCERIES)} to your shopping list.",
    lambda r: f"Your parcel arrives {r.choice(DAYS)} between {r.randint(1, 6)} and "
              f"{r.randint(7, 12)}.",
    lambda r: f"Ask {r.choice(PEOPLE)} to {r.choice(TASKS)}.",
    lambda r: f"The code is {' '.join(str(r.randrange(10)) for _ in range(r.randint(3, 6)))}.",
]


@dataclasses.dataclass(frozen=True)
class TextSettings:
    """How many texts of each kind, from which seeds."""
    seed: int = 20261218
    sentences: int = 2000
    digit_strings: int = 900
    heldout_seed: int = 20261219
    heldout_sentences: int = 100
    heldout_digit_strings: int = 200
    longest_digit_string: int = 12


def digit_string(rng, longest):
    return " ".join(str(rng.randrange(10)) for _ in range(rng.randint(1, longest)))


def sentence(rng):
    return rng.choice(TEMPLATES)(rng)


def draw(rng, sentences, digit_strings, longest, exclude=()):
    """Texts of both kinds, each a dict {name, kind, text}, none of them in exclude."""
    out, seen = [], set(exclude)
    for kind, count, make in (("sentence", sentences, sentence),
                              ("digits", digit_strings, lambda r: digit_string(r, longest))):
        made = 0
        while made < count:
            text = make(rng)
            if text in seen and kind == "sentence":
                continue
            seen.add(text)
            out.append({"kind": kind, "text": text})
            made += 1
    return out


def heldout_texts(settings=TextSettings()):
    texts = draw(random.Random(settings.heldout_seed), settings.heldout_sentences,
                 settings.heldout_digit_strings, settings.longest_digit_string)
    return [dict(t, name=f"heldout-{i:04d}") for i, t in enumerate(texts)]


def training_texts(settings=TextSettings(), count=None):
    """The training texts (the first `count` of them for a smaller scale, both kinds mixed);
    no held-out text is among them."""
    held = {t["text"] for t in heldout_texts(settings)}
    texts = draw(random.Random(settings.seed), settings.sentences, settings.digit_strings,
                 settings.longest_digit_string, held)
    texts = [t for t in texts if t["text"] not in held]
    random.Random(settings.seed + 1).shuffle(texts)
    texts = texts[:count] if count else texts
    return [dict(t, name=f"voice-{i:05d}") for i, t in enumerate(texts)]
