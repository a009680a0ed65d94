// composition/common/ZelCompositionHeldOutputs.cc: the composition's half of frame pacing
// (runtime/ZelFramePacer.h), for every published output that carries an image: the image held
// as it is, with what was drawn up to it, so that its pixels are read once that is done while
// what was fired after it goes on drawing.
#include "composition/common/ZelComposition.h"

#include "graphics/ZelImage.h"
#include "platform/ZelDispatch.h"
#include "runtime/ZelCompositionSymbols.h"
#include "runtime/ZelRuntimeEntryPoints.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace {

struct HeldOutput
{
	ZelImage image;
	ZelImageDrawing drawing;
	ZelImageSurfaceWrite write = nullptr;
};

void *hold(const char *portName)
{
	if (!zel::composition::publishedOutputIsImage(portName))
		return nullptr;
	const char *identifier = zel::composition::publishedOutputIdentifier(portName);
	ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
	auto *stored = static_cast<ZelImage *>(zelGetDataForPort(state, identifier));
	ZelImage image = nullptr;
	if (stored) {
		// Taken under the node's lock, as a get takes it: the next event replaces the stored image.
		ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, identifier);
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);
		image = *stored;
		ZelImage_retain(image);
		ZelDispatchSemaphore_signal(semaphore);
	}
	zelFreeCompositionState(state);
	if (!image)
		return nullptr;
	return new HeldOutput{image, ZelImage_noteDrawing()};
}

void waitForDrawn(void *held)
{
	auto *output = static_cast<HeldOutput *>(held);
	ZelImage_waitForDrawing(std::exchange(output->drawing, nullptr));
}

char *serialize(void *held, int shouldUseInterprocessSerialization)
{
	std::unique_ptr<HeldOutput> output(static_cast<HeldOutput *>(held));
	ZelImage_waitForDrawing(output->drawing);
	char *text = shouldUseInterprocessSerialization ? ZelImage_getInterprocessString(output->image)
													: ZelImage_getString(output->image);
	ZelImage_release(output->image);
	return text;
}

char *serializeWrittenLater(void *held, unsigned int *mark, void **pending)
{
	std::unique_ptr<HeldOutput> output(static_cast<HeldOutput *>(held));
	uint32_t written = 0;
	char *text = ZelImage_getInterprocessStringWrittenLater(output->image, &written, &output->write);
	ZelImage_release(output->image);
	output->image = nullptr;
	*mark = written;
	*pending = nullptr;
	if (output->write)
		*pending = output.release();
	else
		ZelImage_waitForDrawing(output->drawing);
	return text;
}

void write(void *pending)
{
	std::unique_ptr<HeldOutput> output(static_cast<HeldOutput *>(pending));
	ZelImage_waitForDrawing(output->drawing);
	ZelImage_writeAnnouncedSurface(output->write);
}

}  // namespace

ZEL_BEGIN_C
ZEL_EXPORT extern const ZelHeldOutputFunctions zelHeldPublishedOutputs;
ZEL_END_C

const ZelHeldOutputFunctions zelHeldPublishedOutputs = {hold, waitForDrawn, serialize, serializeWrittenLater, write};
