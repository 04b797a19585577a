/* A sound card for the output tests, as an ALSA external plug-in (type mixora_test_card). It
 * plays 16-bit interleaved audio instantly, like the `null` PCM, and behaves like a USB card
 * that can be unplugged and a driver that can hang, both driven by files the test creates:
 *
 *   pcm_type.mixora_test_card { lib "<path of this module>" }
 *   pcm.mixora_usb {
 *       type mixora_test_card
 *       present "<file>"   # the card is plugged while this file exists (required)
 *       stuck "<file>"     # while this file exists, a write to the card does not return
 *       output "<file>"    # the frames played are appended here
 *       hint { show on; description "USB Audio CODEC" }
 *   }
 *
 * Opening an unplugged card fails with ENODEV. Unplugging a running card puts the PCM in the
 * disconnected state, as the kernel does for a USB card that goes away: every later call on it
 * fails.
 */
/* Built as a loadable module: ALSA's headers then name the entry point for dlopen. */
#define PIC 1
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    char* present;
    char* stuck;
    int output;
    snd_pcm_uframes_t played; /* frames taken since the last prepare */
} test_card_t;

static int exists(const char* path)
{
    return path != NULL && access(path, F_OK) == 0;
}

/* Whether the card was pulled out; a pulled card stays disconnected. */
static int unplugged(test_card_t* card)
{
    if (card->io.state == SND_PCM_STATE_DISCONNECTED)
        return 1;
    if (exists(card->present))
        return 0;
    snd_pcm_ioplug_set_state(&card->io, SND_PCM_STATE_DISCONNECTED);
    return 1;
}

static int card_start(snd_pcm_ioplug_t* io)
{
    return unplugged(io->private_data) ? -ENODEV : 0;
}

static int card_stop(snd_pcm_ioplug_t* io)
{
    (void)io;
    return 0;
}

static int card_prepare(snd_pcm_ioplug_t* io)
{
    test_card_t* card = io->private_data;
    card->played = 0;
    return unplugged(card) ? -ENODEV : 0;
}

/* The position stays valid after an unplug: the state tells the caller, as with a real card. */
static snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t* io)
{
    test_card_t* card = io->private_data;
    unplugged(card);
    return (snd_pcm_sframes_t)(card->played % io->buffer_size);
}

static snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
    snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    test_card_t* card = io->private_data;
    while (exists(card->stuck))
        usleep(1000);
    if (unplugged(card))
        return -ENODEV;
    if (card->output >= 0) {
        const char* frames = (const char*)areas[0].addr + (areas[0].first + offset * areas[0].step) / 8;
        ssize_t written = write(card->output, frames, size * io->channels * 2);
        (void)written;
    }
    card->played += size;
    return (snd_pcm_sframes_t)size;
}

static void free_card(test_card_t* card)
{
    if (card->output >= 0)
        close(card->output);
    free(card->present);
    free(card->stuck);
    free(card);
}

static int card_close(snd_pcm_ioplug_t* io)
{
    free_card(io->private_data);
    return 0;
}

static const snd_pcm_ioplug_callback_t card_callbacks = {
    .start = card_start,
    .stop = card_stop,
    .pointer = card_pointer,
    .transfer = card_transfer,
    .close = card_close,
    .prepare = card_prepare,
};

static int set_constraints(snd_pcm_ioplug_t* io)
{
    static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE};
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format_list);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    return err;
}

static int read_settings(snd_config_t* conf, const char** present, const char** stuck, const char** output)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(entry, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        const char** value = strcmp(id, "present") == 0 ? present
            : strcmp(id, "stuck") == 0                  ? stuck
            : strcmp(id, "output") == 0                 ? output
                                                        : NULL;
        if (value == NULL || snd_config_get_string(entry, value) < 0) {
            SNDERR("mixora_test_card: unknown or malformed field %s", id);
            return -EINVAL;
        }
    }
    if (*present == NULL) {
        SNDERR("mixora_test_card: the present file is not set");
        return -EINVAL;
    }
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(mixora_test_card)
{
    (void)root;
    const char* present = NULL;
    const char* stuck = NULL;
    const char* output = NULL;
    int err = read_settings(conf, &present, &stuck, &output);
    if (err < 0)
        return err;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    if (!exists(present))
        return -ENODEV;
    test_card_t* card = calloc(1, sizeof *card);
    if (card == NULL)
        return -ENOMEM;
    card->present = strdup(present);
    card->stuck = stuck != NULL ? strdup(stuck) : NULL;
    card->output = output != NULL ? open(output, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    card->io.version = SND_PCM_IOPLUG_VERSION;
    card->io.name = "Mixora test card";
    card->io.callback = &card_callbacks;
    card->io.private_data = card;
    card->io.poll_fd = -1;
    card->io.poll_events = POLLOUT;
    err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
    if (err < 0) {
        free_card(card);
        return err;
    }
    err = set_constraints(&card->io);
    if (err < 0) {
        snd_pcm_ioplug_delete(&card->io);
        return err;
    }
    *pcmp = card->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(mixora_test_card);
